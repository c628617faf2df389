#include "tests/support/session_fixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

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
  session.texts.language = language;
  EXPECT_TRUE(use_text_set(session.texts).ok());
  EXPECT_TRUE(load_error_texts(session.texts).ok());
  session.country = country;
}

}  // namespace kesto::testing
