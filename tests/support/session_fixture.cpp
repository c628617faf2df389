/*
 * Wires a session to one end of a socket pair and a simulated handheld to the other, then lets a
 * test look at the traffic from either side. A test can call next_at_server repeatedly, but
 * packets_sent closes the server's end, so it belongs last.
 */
#include "tests/support/session_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>

namespace kesto::testing {

SessionFixture::SocketPairFds::SocketPairFds() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  server = pair[0];
  peer = pair[1];
}

SessionFixture::SessionFixture(std::uint8_t language, CountrySettings country)
    : server_link(std::make_unique<StreamLink>(fds.server, fds.server)),
      peer_link(std::make_unique<StreamLink>(fds.peer, fds.peer)),
      session(platform, *server_link) {
  peer_link->set_receive_timeout(5000);
  // Set before the two loads, which get the language through texts.
  session.texts.language = language;
  EXPECT_TRUE(use_text_set(session.texts).ok());
  EXPECT_TRUE(load_error_texts(session.texts).ok());
  session.country = country;
}

Received SessionFixture::next_at_server() {
  server_link->set_receive_timeout(2000);
  Received r;
  r.bytes.resize(kMaxPacket);
  const int n = session.link.receive(r.bytes.data(), r.bytes.size());
  // One result is split in two: 12 gives code 0 and 12 bytes, while -1 gives code -1 and no bytes.
  r.code = std::min(n, 0);
  r.bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
  return r;
}

std::vector<Bytes> SessionFixture::packets_sent() {
  server_link->close();
  std::vector<Bytes> packets;
  for (;;) {
    Received r = peer.receive();
    if (!r.ok()) {
      EXPECT_EQ(r.code, LINK_ENDED) << "abort code " << r.abort_code;
      return packets;
    }
    packets.push_back(r.bytes);
  }
}

}  // namespace kesto::testing
