// A whole server state for unit tests, in a fresh current directory, with a
// real platform behind a capturing, fault-injecting one, and a socket pair
// for its link. The handheld's side is `peer`: packets the server will wait
// for can be sent beforehand (the socket buffers them), and what the server
// sent is read afterwards. Paths that end the server end the process, so
// tests of them use death tests (EXPECT_EXIT).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "handheld/peer.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "server/state.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {

class StateFixture {
 public:
  // Loads the text set and the error texts of the language, as start-up
  // and the handshake would, and takes the country settings given.
  explicit StateFixture(std::uint8_t language = 0, CountrySettings country = {});
  ~StateFixture();

  FormatContext context() { return state.format_context(); }
  // The current input as a report would see it.
  void set_input(const std::string& bytes);

  // The two ends of the socket pair, made before the links that take them.
  struct SocketPairFds {
    SocketPairFds();
    int server = -1;
    int peer = -1;
  };

  TempDir dir;
  PosixPlatform posix;
  CapturingPlatform platform{posix};
  SocketPairFds fds;
  std::unique_ptr<StreamLink> server_link;
  std::unique_ptr<StreamLink> peer_link;  // receive timeout 5 s
  HandheldPeer peer{*peer_link};
  ServerState state;
};

}  // namespace kesto::testing
