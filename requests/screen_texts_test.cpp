#include "requests/screen_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/menu_block.h"
#include "tests/support/session_fixture.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::SessionFixture;

// A packet that no step sends: when the server receives it next, it waited
// exactly as often as it should have.
const Bytes kSentinel = {42};

// The packet the server's side receives next, waiting at most two seconds.
Received next_at_server(SessionFixture& f) {
  f.server_link->set_receive_timeout(2000);
  Received r;
  r.bytes.resize(kMaxPacket);
  const int n = f.session.link.receive(r.bytes.data(), r.bytes.size());
  r.code = std::min(n, 0);
  r.bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
  return r;
}

// Everything the server sent, read once its end of the link is closed.
std::vector<Bytes> packets_sent(SessionFixture& f) {
  f.server_link->close();
  std::vector<Bytes> packets;
  for (;;) {
    Received r = f.peer.receive();
    if (!r.ok()) {
      EXPECT_EQ(r.code, LINK_ENDED) << "abort code " << r.abort_code;
      return packets;
    }
    packets.push_back(r.bytes);
  }
}

// --- handle_menu_texts -------------------------------------------------------

TEST(HandleMenuTextsTest, ReloadsTheTextSetAndSendsTheMenuBlockWithoutAWaitAfterIt) {
  const Bytes menu = testing::expected_menu_block();
  ASSERT_EQ(menu.size(), kMenuBlockSize);
  const struct {
    std::uint8_t language;
    const char* truncated;
  } cases[] = {
      {0, "Text truncated"},
      {1, "Le characteurs sont truncatmont"},
      {2, "Die text ist truncauatelamant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    SessionFixture f;  // English loaded
    f.session.texts.language = c.language;
    std::fill(std::begin(f.session.texts.message_table), std::end(f.session.texts.message_table),
              nullptr);
    f.peer.send_empty();
    f.peer.send_empty();
    f.peer.send(kSentinel);

    EXPECT_TRUE(handle_menu_texts(f.session).ok());

    EXPECT_EQ(next_at_server(f).bytes, kSentinel);
    EXPECT_EQ(packets_sent(f), (std::vector<Bytes>{{0, 223}, menu, {}}));
    ASSERT_NE(f.session.texts.message_table[MSG_TEXT_TRUNCATED], nullptr);
    EXPECT_STREQ(f.session.texts.message_table[MSG_TEXT_TRUNCATED], c.truncated);
  }
}

}  // namespace
}  // namespace kesto
