// kesto: the diary link server. It reads nothing from its command line; the
// link comes from KSLINK and the language from KSLANG.
#include <cstdio>
#include <cstdlib>

#include "link/ending_signals.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"

int main() {
  // SIGINT, SIGTERM and SIGHUP end the link, and the server with it.
  kesto::end_links_on_signals();
  kesto::PosixPlatform platform;
  auto link = kesto::open_link(std::getenv("KSLINK"), kesto::LinkSide::server);
  if (!link->open_problem().empty()) std::fputs(link->open_problem().c_str(), stderr);
  kesto::server_main(platform, *link);
}
