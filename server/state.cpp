#include "server/state.h"

#include "server/shutdown.h"

namespace kesto {

ServerState::ServerState(Platform& platform_in, Link& link_in)
    : platform(platform_in), link(link_in), files(platform_in, texts) {
  texts.platform = &platform;
  // A text unit that cannot be loaded ends the server through the second
  // half of shutdown: open files are closed only by the process end.
  texts.on_load_failure = [this] { free_and_exit(*this); };
}

}  // namespace kesto
