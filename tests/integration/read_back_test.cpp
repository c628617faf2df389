// Every text diary the server writes reads back whole: texts holding bytes
// that a text file cannot carry, entries at one date and time, and texts cut
// to the diary's 64 characters, through TRANSMIT, RECEIVE and MERGE against
// the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kToPc = 1;

// The handheld's packet for the final wait of a request, so that the server
// takes the next one.
void next_request(ServerRun& run) {
  run.send_empty();
}

// A Ctrl-Z, an LF and a CR in three texts: TRANSMIT writes each as a space
// and warns about the entry, and RECEIVE then gives every entry back, the
// ones after the Ctrl-Z included.
TEST(ReadBack, StructureBytesInTextsAreWrittenAsSpacesAndWarned) {
  ServerRun run;
  const std::vector<Entry> sent = {{87, 2, 11, 9, 0, 0,
                                    "Dentist\x1a"
                                    "at nine"},
                                   {87, 2, 11, 10, 0, 16, "Call\nthe bank"},
                                   {87, 2, 11, 11, 30, 0, "Lunch\r"},
                                   {87, 2, 12, 8, 0, 1, "Staff meeting"}};
  const TransferOutcome sending = transmit(run, kText, "DIARY.TXT", make_block(sent));
  EXPECT_EQ(sending.status.bytes, status_packet("3 WARNING(S)", "press space key"));
  next_request(run);
  EXPECT_EQ(read_file(run.path("DIARY.TXT")),
            "12-03-87 Thu\r\n"
            "  09:00 Dentist at nine\r\n"
            "  10:00 Call the bank(A)15\r\n"
            "  11:30 Lunch \r\n"
            "13-03-87 Fri\r\n"
            "  08:00 Staff meeting(A)\r\n");

  const TransferOutcome receiving = receive(run, kText, "DIARY.TXT");
  ASSERT_TRUE(receiving.block_sent);
  EXPECT_EQ(entries_of(receiving.block.bytes),
            (std::vector<Entry>{{87, 2, 11, 9, 0, 0, "Dentist at nine"},
                                {87, 2, 11, 10, 0, 16, "Call the bank"},
                                {87, 2, 11, 11, 30, 0, "Lunch "},
                                {87, 2, 12, 8, 0, 1, "Staff meeting"}}));
  EXPECT_EQ(receiving.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
  // RECEIVE reported nothing, so the log still holds TRANSMIT's reports.
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            "Dentist.at nine\r\n*** WARNING *** Bad entry format\r\n"
            "Call.the bank\r\n*** WARNING *** Bad entry format\r\n"
            "Lunch.\r\n*** WARNING *** Bad entry format\r\n");
  EXPECT_EQ(run.out(),
            "\nDentist.at nine\n*** WARNING ***  Bad entry format\n"
            "Call.the bank\n*** WARNING ***  Bad entry format\n"
            "Lunch.\n*** WARNING ***  Bad entry format\n");
}

// A MERGE to the PC writes the handheld's texts with the same care, so a
// Ctrl-Z in one of them no longer cuts the PC file short.
TEST(ReadBack, MergeToThePcKeepsEveryEntryAfterAStructureByte) {
  ServerRun run;
  write_file(run.path("D.TXT"), "12-03-87 Thu\r\n  09:00 Staff meeting\r\n  16:00 Tea\r\n");
  const TransferOutcome merging =
      merge(run, kText, kToPc, "D.TXT", make_block({{87, 2, 11, 12, 0, 0, "Lunch\x1a"}}));
  EXPECT_EQ(merging.status.bytes, status_packet("1 WARNING(S)", "press space key"));
  next_request(run);
  EXPECT_EQ(read_file(run.path("D.TXT")),
            "12-03-87 Thu\r\n  09:00 Staff meeting\r\n  12:00 Lunch \r\n  16:00 Tea\r\n");
  const TransferOutcome receiving = receive(run, kText, "D.TXT");
  EXPECT_EQ(entries_of(receiving.block.bytes),
            (std::vector<Entry>{{87, 2, 11, 9, 0, 0, "Staff meeting"},
                                {87, 2, 11, 12, 0, 0, "Lunch "},
                                {87, 2, 11, 16, 0, 0, "Tea"}}));
  EXPECT_EQ(receiving.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
}

// RECEIVE accepts two entries at one date and time under two date lines;
// written back, they get two date lines again, and the file reads back.
TEST(ReadBack, EntriesAtOneDateAndTimeReadBackAfterTheyAreWritten) {
  ServerRun run;
  write_file(run.path("DIARY.TXT"), "12-03-87\r\n  10:00 First\r\n12-03-87\r\n  10:00 Second\r\n");
  const TransferOutcome first = receive(run, kText, "DIARY.TXT");
  ASSERT_TRUE(first.block_sent);
  const std::vector<Entry> both = {{87, 2, 11, 10, 0, 0, "First"}, {87, 2, 11, 10, 0, 0, "Second"}};
  EXPECT_EQ(entries_of(first.block.bytes), both);
  EXPECT_EQ(first.status.bytes, status_ok("RECEIVE OK"));
  next_request(run);

  // The handheld sends them back as they came, and one more at that time.
  std::vector<Entry> sent = both;
  sent.push_back({87, 2, 11, 10, 0, 0, "Third"});
  const TransferOutcome sending = transmit(run, kText, "DIARY.TXT", make_block(sent));
  EXPECT_EQ(sending.status.bytes, status_ok("TRANSMIT OK"));
  next_request(run);
  EXPECT_EQ(read_file(run.path("DIARY.TXT")),
            "12-03-87 Thu\r\n  10:00 First\r\n"
            "12-03-87 Thu\r\n  10:00 Second\r\n"
            "12-03-87 Thu\r\n  10:00 Third\r\n");

  const TransferOutcome again = receive(run, kText, "DIARY.TXT");
  ASSERT_TRUE(again.block_sent);
  EXPECT_EQ(entries_of(again.block.bytes), sent);
  EXPECT_EQ(again.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_FALSE(file_exists(run.path("KESTO.LOG")));
}

// A text cut to 64 characters right after an "(A)" that is no alarm mark
// in the whole text: the cut stops before it, so written back and read
// again the entry has no alarm it never had.
TEST(ReadBack, ACutTextGainsNoAlarmOnTheWayBack) {
  ServerRun run;
  const std::string kept(61, 'x');
  write_file(run.path("DIARY.TXT"), "12-03-87\r\n  10:00 " + kept + "(A) in room 5\r\n");
  const TransferOutcome first = receive(run, kText, "DIARY.TXT");
  const std::vector<Entry> entry = {{87, 2, 11, 10, 0, 0, kept}};
  EXPECT_EQ(entries_of(first.block.bytes), entry);
  EXPECT_EQ(first.status.bytes, status_packet("1 WARNING(S)", "press space key"));
  next_request(run);

  const TransferOutcome sending = transmit(run, kText, "DIARY.TXT", first.block.bytes);
  EXPECT_EQ(sending.status.bytes, status_ok("TRANSMIT OK"));
  next_request(run);
  EXPECT_EQ(read_file(run.path("DIARY.TXT")), "12-03-87 Thu\r\n  10:00 " + kept + "\r\n");
  const TransferOutcome again = receive(run, kText, "DIARY.TXT");
  EXPECT_EQ(entries_of(again.block.bytes), entry);
  EXPECT_EQ(again.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
}

}  // namespace
}  // namespace kesto::testing
