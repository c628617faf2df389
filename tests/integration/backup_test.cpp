// Numbered backups against the real server: a replaced PC file or KESTO.TXT
// is kept as NAME.~1~, older ones move up, KSBACKUPS of them at most, and a
// backup that cannot be made is a console warning while the request goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/protocol.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = 0;

// TRANSMIT of the diary to DIARY.TXT, completed; the server then waits for the next request.
void transmit_ok(ServerRun& run, const std::vector<Entry>& diary) {
  const TransferOutcome outcome = transmit(run, kText, "DIARY.TXT", block_of(diary));
  EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
  run.send_empty();
}

TEST(Backups, AnEmptyHandheldDiaryOverAFullPcFileCanBeUndone) {
  ServerRun run;
  const std::string yesterday = "01-01-90 Mon\r\n  10:00 Keep me\r\n";
  write_file(run.path("DIARY.TXT"), yesterday);
  transmit_ok(run, {});
  EXPECT_EQ(read_file(run.path("DIARY.TXT")), "");
  EXPECT_EQ(read_file(run.path("DIARY.TXT.~1~")), yesterday);
  // RECEIVE of the backup gives the old diary back.
  const TransferOutcome outcome = receive(run, kText, "DIARY.TXT.~1~");
  ASSERT_TRUE(outcome.block_sent);
  EXPECT_EQ(outcome.block.bytes, block_of({Entry{90, 0, 0, 10, 0, 0, "Keep me"}}));
  EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out() + run.err(), "");
}

TEST(Backups, KsbackupsLimitsTheNumberKeptAndZeroKeepsNone) {
  struct Case {
    const char* setting;
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~"}},
      {"1", {"DIARY.TXT", "DIARY.TXT.~1~"}},
      {"0", {"DIARY.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    ServerOptions options;
    if (c.setting != nullptr) options.env["KSBACKUPS"] = c.setting;
    ServerRun run(options);
    write_file(run.path("DIARY.TXT"), "the first diary\r\n");
    for (int day = 0; day < 4; ++day) {
      transmit_ok(run, {Entry{90, 0, static_cast<std::uint8_t>(day), 9, 0, 0, "Day"}});
    }
    EXPECT_EQ(directory_names(run.dir()), c.names);
    if (c.names.size() > 1) {
      // The newest backup is the diary of the third TRANSMIT.
      EXPECT_EQ(read_file(run.path("DIARY.TXT.~1~")), "03-01-90 Wed\r\n  09:00 Day\r\n");
    }
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out() + run.err(), "");
  }
}

TEST(Backups, KestoTxtIsBackedUpWhenADefaultIsSaved) {
  ServerRun run;
  write_file(run.path("KESTO.TXT"), "DIARY\r\nA:\\OLD\r\n");
  run.send(HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_PATH, "D:/WORK/N.TXT"));
  run.expect_empty("value stored");
  run.send_empty();
  EXPECT_EQ(read_file(run.path("KESTO.TXT")), "DIARY\r\nD:\\WORK\\N.TXT\r\n");
  EXPECT_EQ(read_file(run.path("KESTO.TXT.~1~")), "DIARY\r\nA:\\OLD\r\n");
  EXPECT_EQ(run.finish(), 0);
}

// No hard link and no rename of the old file: a warning, and the new diary
// is written all the same.
TEST(Backups, ABackupThatCannotBeMadeIsAWarningAndTheRequestGoesOn) {
  ServerOptions options;
  options.faults = "link=1:EPERM,rename=1:EACCES";
  ServerRun run(options);
  write_file(run.path("DIARY.TXT"), "old\r\n");
  transmit_ok(run, {Entry{90, 0, 0, 9, 0, 0, "New"}});
  EXPECT_EQ(read_file(run.path("DIARY.TXT")), "01-01-90 Mon\r\n  09:00 New\r\n");
  EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"});
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "kesto: no backup of " + run.path("DIARY.TXT") +
                           " (Permission denied); it is replaced all the same\n");
}

TEST(Backups, AKsbackupsThatIsNotANumberKeepsTheDefaultAndSaysSo) {
  ServerOptions options;
  options.env["KSBACKUPS"] = "many";
  ServerRun run(options);
  write_file(run.path("DIARY.TXT"), "old\r\n");
  transmit_ok(run, {});
  EXPECT_EQ(read_file(run.path("DIARY.TXT.~1~")), "old\r\n");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.err(), "kesto: KSBACKUPS=many is not a number from 0 to 99; 3 backups are kept\n");
}

}  // namespace
}  // namespace kesto::testing
