// kesto_fault: the server on a fault-injecting platform, for tests of the
// paths that a healthy machine never takes. Its one argument is the fault
// list of FaultPlatform::configure, e.g. "write=2:ENOSPC,alloc=3".
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "link/ending_signals.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"
#include "tests/support/fault_platform.h"

int main(int argc, char** argv) {
  kesto::end_links_on_signals();
  kesto::PosixPlatform posix;
  posix.buffer_console();  // as the server's own
  kesto::FaultPlatform platform(posix);
  if (argc != 2 || !platform.configure(argv[1])) {
    std::fprintf(stderr, "usage: kesto_fault FAULTS\n");
    return 2;
  }
  auto sync_command = kesto::read_sync_command(platform);
  if (!sync_command) return kesto::EXIT_BAD_SETTING;
  auto link = kesto::open_link(std::getenv("KSLINK"), kesto::LinkSide::server);
  if (!link->open_problem().empty()) {
    std::fprintf(stderr, "kesto: %s\n", link->open_problem().c_str());
  }
  return kesto::server_main(platform, *link, std::move(*sync_command));
}
