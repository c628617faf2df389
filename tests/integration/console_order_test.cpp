// The server's console (a file here, as a journal or a redirection) takes
// its reports in few writes, but shows each of them before the handheld
// hears of what they decide: the status screen, the block and the abort
// each find every report of the request on the console and in KESTO.LOG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/entries.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kSidekick = 1;
const char* const kWarning = "*** WARNING ***  Entry outside Sidekick's range";
const char* const kError = "*** ERROR ***  Invalid Date";

// How many times needle stands in haystack.
int count_of(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A Sidekick TRANSMIT of 60 entries at 7:00, before Sidekick's day: each is
// reported, and from the 51st on a keep-alive goes before each entry. When
// the status screen comes, the console holds all 60 reports.
TEST(ConsoleOrder, EveryReportIsOnTheConsoleBeforeTheStatusScreen) {
  ServerRun run;
  std::vector<Entry> early;
  for (int i = 0; i < 60; ++i) {
    early.push_back(
        Entry{88, 0, static_cast<std::uint8_t>(i % 28), 7, 0, 0, "early " + std::to_string(i)});
  }
  const TransferOutcome outcome = transmit(run, kSidekick, "EARLY.DAT", make_block(early));
  ASSERT_TRUE(outcome.status.ok());
  EXPECT_EQ(outcome.keep_alives, 10);
  EXPECT_EQ(count_of(run.out(), kWarning), 60) << run.out();
  EXPECT_EQ(count_of(read_file(run.path("KESTO.LOG")), "Entry outside Sidekick's range"), 60);
  run.send_empty();
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(count_of(run.out(), kWarning), 60) << "nothing more, nothing twice";
}

// A RECEIVE of a text diary with a text longer than 64 characters: its
// report is on the console, and in KESTO.LOG, when the block's size packet
// comes.
TEST(ConsoleOrder, EveryReportIsOnTheConsoleBeforeTheBlock) {
  ServerRun run;
  const std::string long_line = "  10:30 " + std::string(70, 'z');
  write_file(run.path("LONG.TXT"), "15-01-88 Fri\r\n  09:00 one\r\n" + long_line + "\r\n");
  run.send(HandheldPeer::receive_request(kText, "LONG.TXT"));
  const Received size_packet = run.peer().receive();
  ASSERT_TRUE(size_packet.ok());
  ASSERT_EQ(size_packet.bytes.size(), 2u);
  EXPECT_NE(run.out().find(long_line + "\n*** WARNING ***  Text truncated\n"), std::string::npos)
      << run.out();
  EXPECT_NE(read_file(run.path("KESTO.LOG")).find(long_line), std::string::npos);
  gather_block(run, size_packet);
  run.send_empty();
  EXPECT_TRUE(run.peer().receive().ok());
}

// Seventeen bad dates end a RECEIVE with abort code 10: the sixteen
// reports are on the console, and in KESTO.LOG, when the abort comes.
TEST(ConsoleOrder, EveryReportIsOnTheConsoleBeforeTheAbort) {
  ServerRun run;
  std::string diary;
  for (int i = 0; i < 17; ++i) diary += "32-01-88 Xxx\r\n";
  write_file(run.path("BAD.TXT"), diary);
  run.send(HandheldPeer::receive_request(kText, "BAD.TXT"));
  run.expect_abort(ABORT_DIARY_ERRORS);
  EXPECT_EQ(count_of(run.out(), kError), 16) << run.out();
  EXPECT_EQ(count_of(read_file(run.path("KESTO.LOG")), "Invalid Date"), 16);
  run.wait_exit();
}

}  // namespace
}  // namespace kesto::testing
