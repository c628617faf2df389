/*
 * Prepares a server state joined by a socket pair to a simulated handheld, and on destruction
 * gives back what the code under test left in it: the PC file, the log file and the work blocks.
 */
#include "tests/support/state_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

#include "server/shutdown.h"

namespace kesto::testing {

StateFixture::SocketPairFds::SocketPairFds() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  server = pair[0];
  peer = pair[1];
}

StateFixture::StateFixture(std::uint8_t language, CountrySettings country)
    : server_link(std::make_unique<StreamLink>(fds.server, fds.server)),
      peer_link(std::make_unique<StreamLink>(fds.peer, fds.peer)),
      state(platform, *server_link) {
  peer_link->set_receive_timeout(5000);
  state.texts.language = language;
  use_text_set(state.texts);
  load_error_texts(state.texts);
  state.country = country;
}

// This body runs before the members are destroyed, so state can still use its platform and files.
StateFixture::~StateFixture() {
  discard_pc_file(state);
  if (state.log_file != 0) state.files.close_text_file(state.log_file);
  for (std::uint8_t* block : {state.work_block, state.handheld_block, state.merged_block}) {
    if (block != nullptr) state.platform.release(block);
  }
}

void StateFixture::set_input(const std::string& bytes) {
  // One byte is kept for the closing zero, which input_length leaves out; longer input is cut to
  // kPacketSize - 1 bytes.
  const std::size_t length = std::min(bytes.size(), kPacketSize - 1);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), state.packet);
  state.packet[length] = 0;
  state.input_length = static_cast<std::uint16_t>(length);
}

}  // namespace kesto::testing
