/*
 * Runs both handlers on a session fixture and compares the packets they sent byte for byte. The
 * peer's replies are queued before a handler is called, so that its waits find them.
 */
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
    // With the English pointers cleared, a text found after the call can only come from the
    // handler's own reload, even for language 0.
    std::fill(std::begin(f.session.texts.message_table), std::end(f.session.texts.message_table),
              nullptr);
    // These two answer the waits of the block transfer; a third wait would take the sentinel, and
    // the check after the call would fail.
    f.peer.send_empty();
    f.peer.send_empty();
    f.peer.send(kSentinel);

    EXPECT_TRUE(handle_menu_texts(f.session).ok());

    EXPECT_EQ(f.next_at_server().bytes, kSentinel);
    // The size goes first as two bytes, high byte first, then the block, then an empty packet.
    EXPECT_EQ(f.packets_sent(), (std::vector<Bytes>{{0, 223}, menu, {}}));
    ASSERT_NE(f.session.texts.message_table[MSG_TEXT_TRUNCATED], nullptr);
    EXPECT_STREQ(f.session.texts.message_table[MSG_TEXT_TRUNCATED], c.truncated);
  }
}

TEST(HandleMenuTextsTest, ATextSetThatCannotBeLoadedSendsNothing) {
  SessionFixture f;
  f.platform.fail_text_unit(1);
  EXPECT_EQ(handle_menu_texts(f.session), Status::text_unit(1));
  EXPECT_EQ(f.platform.out, "Failed to load language overlay\n");
  // The reload comes before the transfer, so its failure returns before even the size packet is
  // sent.
  EXPECT_EQ(f.packets_sent(), std::vector<Bytes>{});
}

// --- handle_progress_text ------------------------------------------------------

TEST(HandleProgressTextTest, SendsTheCountedTextAfterTheScreenCodeAndNothingForAnyOther) {
  SessionFixture f;
  // The loop runs one past the last text: 3 also returns success, and only the packet list below
  // shows that nothing was sent for it.
  for (std::uint8_t which = 0; which <= 3; ++which) {
    EXPECT_TRUE(handle_progress_text(f.session, which).ok());
  }
  const auto packet = [](const std::string& text) {
    Bytes p = {static_cast<std::uint8_t>(text.size() + 1), 12};
    p.insert(p.end(), text.begin(), text.end());
    return p;
  };
  EXPECT_EQ(f.packets_sent(), (std::vector<Bytes>{packet("Merging..."), packet("Sending..."),
                                                  packet("Receiving...")}));
}

}  // namespace
}  // namespace kesto
