// A whole session for unit tests, in a fresh current directory, with a real
// platform behind a capturing, fault-injecting one, and a socket pair for its
// link. The handheld's side is `peer`: packets the server will wait for can
// be sent beforehand (the socket buffers them), and what the server sent is
// read afterwards. Every failure comes back as a status, so tests of the
// failing paths are plain calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "session/session.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {

class SessionFixture {
 public:
  // Loads the text set and the error texts of the language, as start-up
  // and the handshake would, and takes the country settings given.
  explicit SessionFixture(std::uint8_t language = 0, CountrySettings country = {});

  // The packet the server's side receives next (what the peer sent),
  // waiting at most two seconds.
  Received next_at_server();
  // Everything the server sent, read once its end of the link is closed;
  // the link must then end without an abort.
  std::vector<Bytes> packets_sent();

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
  Session session;
};

}  // namespace kesto::testing
