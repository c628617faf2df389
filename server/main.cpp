// kesto: the diary link server. It reads nothing from its command line; the
// link comes from KSLINK and the language from KSLANG.
#include <cstdlib>

#include "link/link.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"

int main() {
  kesto::PosixPlatform platform;
  auto link = kesto::open_link(std::getenv("KSLINK"), kesto::LinkSide::server);
  return kesto::server_main(platform, *link);
}
