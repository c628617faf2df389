/*
 * Checks the status packet byte by byte, first as build_status assembles it and then as
 * send_status puts it on the link. The fixture supplies a session in a chosen language and a peer
 * that reads what was sent. The last test swaps in overlong texts to show that each line keeps to
 * its own room.
 */
#include "session/status_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "session/status_screen_internal.h"
#include "tests/support/session_fixture.h"
#include "texts/texts.h"

namespace kesto {
namespace {

// The lines in the packet have no terminator, so exactly kStatusLineSize characters are taken,
// padding included.
std::string line(const std::uint8_t* packet, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(packet + at), kStatusLineSize);
}

struct StatusCase {
  std::uint8_t language;  // 0 English, 1 French, 2 German
  std::uint8_t warnings;
  int message;
  const char* line1;
  const char* line2;
};

// The counts sit on both sides of each change of form: 9 and 10 for the second digit, 99 and 150
// for the number being dropped. With any warning the completion message must give way to the
// warning text.
TEST(StatusTest, BuildsBothLinesForEveryCountAndLanguage) {
  const StatusCase cases[] = {
      {0, 0, MSG_TRANSMIT_OK, "TRANSMIT OK     ", "press space key "},
      {1, 0, MSG_RECEIVE_OK, "RECEIVE OK      ", "pres key d'espac"},
      {2, 0, MSG_MERGE_OK, "MERGE OK        ", "pone ein space  "},
      {0, 1, MSG_TRANSMIT_OK, "1 WARNING(S)    ", "press space key "},
      {0, 3, MSG_MERGE_OK, "3 WARNING(S)    ", "press space key "},
      {0, 9, MSG_RECEIVE_OK, "9 WARNING(S)    ", "press space key "},
      {0, 10, MSG_MERGE_OK, "10 WARNING(S)   ", "press space key "},
      {1, 42, MSG_MERGE_OK, "42 WARNING(S)   ", "pres key d'espac"},
      {0, 99, MSG_MERGE_OK, "99 WARNING(S)   ", "press space key "},
      {0, 255, MSG_MERGE_OK, "WARNING(S)      ", "press space key "},
      {2, 1, MSG_TRANSMIT_OK, "1 WARNING(S)    ", "pone ein space  "},
      // Never kept by the log (it jumps from 99 to 255), shown as more than 99.
      {0, 150, MSG_MERGE_OK, "WARNING(S)      ", "press space key "},
  };
  for (const StatusCase& c : cases) {
    testing::SessionFixture f(c.language);
    const std::string where =
        "language " + std::to_string(c.language) + ", warnings " + std::to_string(c.warnings);
    std::uint8_t p[kStatusPacketSize];
    // Stops here on a wrong size, before the packet's fields are read.
    ASSERT_EQ(build_status(f.session.texts, c.warnings, c.message, p), kStatusPacketSize) << where;
    EXPECT_EQ(p[STATUS_COUNT], 34) << where;
    EXPECT_EQ(p[STATUS_CODE], 12) << where;
    EXPECT_EQ(p[STATUS_WIDTH], 16) << where;
    EXPECT_EQ(line(p, STATUS_LINE1), c.line1) << where;
    EXPECT_EQ(line(p, STATUS_LINE2), c.line2) << where;
  }
}

TEST(StatusTest, SendsTheWholePacketAndWaitsForNothing) {
  testing::SessionFixture f(1);
  const std::uint8_t input[] = {'x'};
  // Goes through the log rather than passing a count, so the test also covers send_status reading
  // warning_count.
  for (int i = 0; i < 42; ++i) {
    ASSERT_TRUE(f.session.log.report_warning(MSG_TEXT_TRUNCATED, input).ok());
  }
  ASSERT_TRUE(send_status(f.session, MSG_MERGE_OK).ok());
  const Received r = f.peer.receive();
  ASSERT_TRUE(r.ok());
  // The count, code and width bytes come before the two lines; 34 is the packet's 35 bytes less
  // the count byte itself.
  std::vector<std::uint8_t> expected = {34, 12, 16};
  for (char c : std::string("42 WARNING(S)   pres key d'espac")) {
    expected.push_back(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(r.bytes, expected);
}

TEST(StatusTest, TextsLongerThanTheirLineStopAtItsEnd) {
  testing::SessionFixture f;
  // One byte more than the packet, to hold a marker that a write past the end would change.
  std::uint8_t packet[kStatusPacketSize + 1];
  const char* long_text = "A COMPLETION TEXT FAR TOO LONG FOR ONE LINE";
  f.session.texts.message_table[MSG_TRANSMIT_OK] = long_text;
  f.session.texts.message_table[MSG_WARNINGS] = long_text;
  f.session.texts.message_table[MSG_PRESS_SPACE] = long_text;
  packet[kStatusPacketSize] = 0xA5;

  build_status(f.session.texts, 0, MSG_TRANSMIT_OK, packet);
  EXPECT_EQ(line(packet, STATUS_LINE1), "A COMPLETION TEX");
  EXPECT_EQ(line(packet, STATUS_LINE2), "A COMPLETION TEX");

  // The number and its blank take three of the 16 places, so 13 characters of the text remain. The
  // same buffer is used again, which also shows that the old line is fully replaced.
  build_status(f.session.texts, 12, MSG_TRANSMIT_OK, packet);
  EXPECT_EQ(line(packet, STATUS_LINE1), "12 A COMPLETION ");
  EXPECT_EQ(line(packet, STATUS_LINE2), "A COMPLETION TEX");
  EXPECT_EQ(packet[kStatusPacketSize], 0xA5);
}

}  // namespace
}  // namespace kesto
