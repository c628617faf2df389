// TRANSMIT, RECEIVE and MERGE against the real server, for both kinds of PC
// file: the packet sequences, the files byte for byte, and the failure rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// These two values are the kind argument that every request here carries, so one test can run the
// same steps for a text diary and for a Sidekick file.
constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kSidekick = 1;

// Entries on consecutive half hours from 1 January 1990, 00:00, each with a
// 64-character text: 71 bytes in a block.
std::vector<Entry> half_hourly(int count, std::size_t text_length = 64) {
  // Months and days count from 0, and each month is given 28 days, so no date can be invalid.
  // Entry 49 falls on day 1 (2 January) at 00:30: 49 / 48 = 1, 49 % 48 / 2 = 0, 49 % 2 * 30 = 30.
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    const int day = i / 48;
    std::string text = "Entry " + std::to_string(i) + " ";
    // resize both pads and cuts, so every text has exactly text_length characters. A length of 10
    // still holds the whole of "Entry 59 " and one x, which keeps the texts of a 60-entry diary
    // distinct.
    text.resize(text_length, 'x');
    entries.push_back(Entry{
        90, static_cast<std::uint8_t>(day / 28), static_cast<std::uint8_t>(day % 28),
        static_cast<std::uint8_t>(i % 48 / 2), static_cast<std::uint8_t>(i % 2 * 30), 0, text});
  }
  return entries;
}

// The text diary lines of entries (the C locale's layout).
std::string diary_lines(const std::vector<Entry>& diary) {
  std::string file;
  // No entry has day -1, so the first one is sure to get a date line.
  int last_day = -1;
  for (const Entry& e : diary) {
    // Only the day number is compared, and the year below is fixed at 90. The entries must
    // therefore be in date order, lie in 1990, and change day number whenever the date changes, as
    // those of half_hourly do.
    if (e.day != last_day) {
      last_day = e.day;
      file += std::to_string(e.day + 1) + "-" + std::to_string(e.month + 1) + "-90\r\n";
    }
    char time[16];
    std::snprintf(time, sizeof time, "  %02d:%02d ", e.hour, e.minute);
    file += time + e.text + "\r\n";
  }
  return file;
}

TEST(Transmit, WritesTheWorkedExampleAsATextDiary) {
  ServerRun run;
  write_file(run.path("DIARY.TXT"), "the old diary\r\n");
  const TransferOutcome outcome = transmit(run, kText, "DIARY.TXT", make_block(worked_example()));
  EXPECT_EQ(outcome.keep_alives, 0);
  EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(read_file(run.path("DIARY.TXT")), kWorkedExampleFile);
  // The old diary is kept as the first numbered backup.
  EXPECT_EQ(read_file(run.path("DIARY.TXT.~1~")), "the old diary\r\n");
  // The exact list also proves that neither a temporary file nor a KESTO.LOG is left behind.
  EXPECT_EQ(directory_names(run.dir()), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
  EXPECT_EQ(run.out() + run.err(), "");
}

TEST(Transmit, KeepAlivesComeBeforeEveryEntryFromThe51stOn) {
  // The expected count is the number of entries past the fiftieth: 60 entries give one keep-alive
  // for each of entries 51 to 60, which is 10.
  for (const auto& [entries, keep_alives] : {std::pair{50, 0}, {51, 1}, {60, 10}}) {
    ServerRun run;
    // Texts of 10 characters keep an entry at 17 bytes, so the counts follow the number of entries
    // and not the size of the block.
    const TransferOutcome outcome =
        transmit(run, kText, "D.TXT", make_block(half_hourly(entries, 10)));
    EXPECT_EQ(outcome.keep_alives, keep_alives) << entries << " entries";
    EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
    EXPECT_EQ(run.finish(), 0);
  }
}

TEST(Transmit, StopsAtTheAnnouncedSizeWithoutAnEndMarker) {
  ServerRun run;
  // Without the end marker the block stops right after its second entry, so the announced size is
  // all that tells the server the diary is over.
  const std::vector<Entry> two = {worked_example()[0], worked_example()[1]};
  const TransferOutcome outcome = transmit(run, kText, "D.TXT", make_block(two, false));
  EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(read_file(run.path("D.TXT")),
            "12-03-87 Thu\r\n  09:00 Staff meeting\r\n  12:30 Budget review(A)\r\n");
}

TEST(Transmit, SidekickEntriesOutsideItsHoursAreWarnedAndLeftOut) {
  ServerRun run;
  // The last number of an entry is its alarm, one more than the minutes written after (A): 11
  // becomes (A)10, and 0 means no alarm. The entries at 7:30 and 21:00 fall outside the slots,
  // which run from 8:00 to 20:30.
  const std::vector<Entry> entries = {{88, 2, 2, 7, 30, 0, "Too early"},
                                      {88, 2, 2, 14, 30, 11, "Meeting"},
                                      {88, 2, 2, 21, 0, 0, "Too late"}};
  const TransferOutcome outcome = transmit(run, kSidekick, "APPOINT.SK", make_block(entries));
  // Warnings do not fail the request: the status gives their number and the file is still written
  // with what is left.
  EXPECT_EQ(outcome.status.bytes, status_packet("2 WARNING(S)", "press space key"));
  EXPECT_EQ(run.finish(), 0);
  // Year 88, month 3, day 3, slot 14 and text length 12. In the file, months, days and slots count
  // from 1 and slot 1 is 8:00, so 14:30 is (14 - 8) * 2 + 1 + 1 = 14.
  std::string record =
      "\x58\x03\x03\x0E\x0C"
      "Meeting(A)10";
  // A record is always 31 bytes, five of header and 26 for the text, with zero bytes after a
  // shorter text.
  record.resize(31, '\0');
  EXPECT_EQ(read_file(run.path("APPOINT.SK")), record);
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            "Too early\r\n*** WARNING *** Entry outside Sidekick's range\r\n"
            "Too late\r\n*** WARNING *** Entry outside Sidekick's range\r\n");
  // The console text is not a copy of the log: it opens with an empty line, ends lines with a bare
  // line feed and has two spaces after the stars where the log has one.
  EXPECT_EQ(run.out(),
            "\nToo early\n*** WARNING ***  Entry outside Sidekick's range\n"
            "Too late\n*** WARNING ***  Entry outside Sidekick's range\n");
}

TEST(Transmit, AFullDiskLeavesTheOldFileAsItWas) {
  for (const std::string fault : {"short=1", "short=2", "write=3:EIO"}) {
    ServerOptions options;
    options.faults = fault;
    ServerRun run(options);
    const std::string old_diary = "01-01-90 Mon\r\n  10:00 Keep me\r\n";
    write_file(run.path("DIARY.TXT"), old_diary);
    const TransferOutcome outcome = transmit(run, kText, "DIARY.TXT", make_block(half_hourly(5)));
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The
    // short writes must be reported as a full disk (-70) and EIO as a general failure (-68).
    const bool full = fault.rfind("short", 0) == 0;
    EXPECT_EQ(outcome.status.code, LINK_ABORTED) << fault;
    EXPECT_EQ(outcome.status.abort_code, full ? -70 : -68) << fault;
    // After an abort the server ends by itself with status 1, so the test waits for it and does
    // not close the session with finish.
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(read_file(run.path("DIARY.TXT")), old_diary) << fault;
    // No backup may appear either: the old diary is set aside only when a new one takes its place.
    EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"}) << fault;
    EXPECT_EQ(run.err(), full ? "\nDisk write error: Insufficient memory\n"
                              : "\nDisk write error: General failure\n")
        << fault;
  }
}

TEST(Transmit, TheLinkEndingInTheMiddleLeavesTheOldFile) {
  ServerRun run;
  write_file(run.path("DIARY.TXT"), "old\r\n");
  const Bytes block = make_block(half_hourly(60, 10));
  // The packets are sent by hand because transmit would play the exchange through to the status,
  // and this test has to stop halfway.
  run.send(
      HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kText, "DIARY.TXT"));
  ASSERT_EQ(run.peer().send_block(block), 0);
  EXPECT_EQ(run.peer().receive().bytes, kKeepAlive);  // before the 51st entry
  EXPECT_EQ(run.finish(), 1);  // the link was cut in the middle: a silent end, not a normal one
  EXPECT_EQ(read_file(run.path("DIARY.TXT")), "old\r\n");
  EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"});
  EXPECT_EQ(run.out() + run.err(), "");
}

// A PC file that is a symbolic link: the file it points to gets the new
// diary, and the link stays a link (relative, absolute, or a chain of two).
TEST(Transmit, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
  // Each case changes one thing: how the link is written, how many links are followed, or which
  // request writes the file. The merge case uses the plain relative link.
  struct Case {
    const char* what;
    bool absolute;
    bool chain;
    bool merge;
  };
  for (const Case& c : {Case{"relative", false, false, false}, Case{"absolute", true, false, false},
                        Case{"chain", false, true, false}, Case{"merge", false, false, true}}) {
    SCOPED_TRACE(c.what);
    ServerRun run;
    std::filesystem::create_directory(run.path("real"));
    const std::string old_diary = "12-03-87 Thu\r\n  09:00 Staff meeting\r\n";
    write_file(run.path("real/DIARY.TXT"), old_diary);
    // Under the common umask of 022 a newly created file would get 0644, so 0640 shows whether the
    // mode was carried over to the replacement.
    chmod(run.path("real/DIARY.TXT").c_str(), 0640);
    const std::string target = c.absolute ? run.path("real/DIARY.TXT") : "real/DIARY.TXT";
    std::string link_target = target;
    if (c.chain) {
      // A relative target is resolved from the directory that holds the link. HOP.TXT lies in
      // real, so it needs the leading "../", and the chain runs DIARY.TXT, real/HOP.TXT,
      // real/DIARY.TXT.
      ASSERT_EQ(symlink(("../" + target).c_str(), run.path("real/HOP.TXT").c_str()), 0);
      link_target = "real/HOP.TXT";
    }
    ASSERT_EQ(symlink(link_target.c_str(), run.path("DIARY.TXT").c_str()), 0);

    std::string expected = kWorkedExampleFile;
    if (c.merge) {
      // Destination 1 writes only the PC file, so both branches end in one replaced file and can
      // share the checks below.
      const TransferOutcome outcome =
          merge(run, kText, 1, "DIARY.TXT", make_block({worked_example()[1]}));
      EXPECT_EQ(outcome.status.bytes, status_ok("MERGE OK"));
      expected = "12-03-87 Thu\r\n  09:00 Staff meeting\r\n  12:30 Budget review(A)\r\n";
    } else {
      const TransferOutcome outcome =
          transmit(run, kText, "DIARY.TXT", make_block(worked_example()));
      EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
    }
    EXPECT_EQ(run.finish(), 0);

    // The overloads that take an error code do not throw. If the link has been replaced by a plain
    // file, read_symlink gives an empty path and the comparison fails with a readable message.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_symlink(run.path("DIARY.TXT"), ec)) << "the link stays";
    EXPECT_EQ(std::filesystem::read_symlink(run.path("DIARY.TXT"), ec).string(), link_target);
    EXPECT_EQ(read_file(run.path("real/DIARY.TXT")), expected);
    // lstat does not follow links, so a link left at this name could not pass for the regular
    // file.
    struct stat info {};
    ASSERT_EQ(lstat(run.path("real/DIARY.TXT").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
    EXPECT_EQ(directory_names(run.dir()), (std::vector<std::string>{"DIARY.TXT", "real"}));
    // The old diary is kept beside the file it was, not beside the link.
    std::vector<std::string> in_real{"DIARY.TXT", "DIARY.TXT.~1~"};
    // The expected lists are in sorted order, and HOP.TXT comes after both DIARY names, so it can
    // simply be added at the end.
    if (c.chain) in_real.push_back("HOP.TXT");
    EXPECT_EQ(directory_names(run.path("real")), in_real);
    EXPECT_EQ(read_file(run.path("real/DIARY.TXT.~1~")), old_diary);
    EXPECT_EQ(run.out() + run.err(), "");
  }
}

// ulimit -f: a write past the limit is a full disk, reported to the handheld,
// and the old file stays with no temporary file beside it.
TEST(Transmit, AFileSizeLimitIsAFullDisk) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    SCOPED_TRACE(kind == kText ? "text" : "sidekick");
    ServerOptions options;
    options.file_size_limit = 100;
    ServerRun run(options);
    const std::string old_diary = "01-01-90 Mon\r\n  10:00 Keep me\r\n";
    write_file(run.path("DIARY.TXT"), old_diary);
    // 248 bytes either way: eight 31-byte records, or eight lines of 30 bytes and a date line.
    std::vector<Entry> entries = half_hourly(8, 20);
    // The first eight half hours run from 0:00 to 3:30, which Sidekick has no slots for; nine
    // hours later they run from 9:00 to 12:30 and give no warnings that would bring in the log.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].hour += 9;  // Sidekick's hours
    const TransferOutcome outcome = transmit(run, kind, "DIARY.TXT", make_block(entries));
    EXPECT_EQ(outcome.status.code, LINK_ABORTED);
    EXPECT_EQ(outcome.status.abort_code, -70);
    // By default SIGXFSZ kills a process that writes past its file size limit. Exit status 1 shows
    // that the server outlived the signal and dealt with the failed write itself.
    EXPECT_EQ(run.wait_exit(), 1) << "ended by the server, not by SIGXFSZ";
    EXPECT_EQ(read_file(run.path("DIARY.TXT")), old_diary);
    EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"});
    EXPECT_EQ(run.err(), "\nDisk write error: Insufficient memory\n");
  }
}

// A full disk (ulimit -f) at every point where the buffer of a near-largest
// PC file goes to the disk: each buffer boundary (just before, at and just
// after it) and inside the last, partial buffer. The request ends with -70
// and the old file, or, with room for the whole file, writes it whole.
TEST(Transmit, AFileSizeLimitAtEveryBufferBoundaryLeavesTheOldFileOrTheWholeNewOne) {
  constexpr long kBuffer = 16384;
  const std::string old_diary = "01-01-90 Mon\r\n  10:00 Keep me\r\n";
  // Sidekick entries on its half-hour slots from 8:00, 26 a day.
  std::vector<Entry> sidekick;
  // With 26 characters, the most a record holds, an entry takes 33 bytes in the block. 1985 of
  // them and the end marker make 65506 bytes, and one more entry would pass the 65534 checked
  // below.
  for (int slot = 0; sidekick.size() < 1985; ++slot) {
    const int day = slot / 26;
    // Half hours are counted from midnight: slot 0 gives 16, which is 8:00, and slot 25 gives 41,
    // which is 20:30.
    const int half = slot % 26 + 16;
    std::string text = "Entry " + std::to_string(slot) + " ";
    text.resize(26, 's');
    sidekick.push_back(Entry{
        90, static_cast<std::uint8_t>(day / 28), static_cast<std::uint8_t>(day % 28),
        static_cast<std::uint8_t>(half / 2), static_cast<std::uint8_t>(half % 2 * 30), 0, text});
  }
  for (const std::uint8_t kind : {kText, kSidekick}) {
    SCOPED_TRACE(kind == kText ? "text" : "sidekick");
    const Bytes block = make_block(kind == kText ? half_hourly(922) : sidekick);
    ASSERT_LE(block.size(), 65534u);
    std::string whole;
    {  // the whole new file, written without a limit
      // This run supplies the contents and the length that the limited runs are measured against,
      // so the limits follow the server's own output and not a size worked out here.
      ServerRun run;
      write_file(run.path("DIARY.TXT"), old_diary);
      const TransferOutcome outcome = transmit(run, kind, "DIARY.TXT", block);
      ASSERT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
      whole = read_file(run.path("DIARY.TXT"));
    }
    const auto total = static_cast<long>(whole.size());
    // At least three full buffers and a part of another must be written, or the fixed limit of 3 *
    // kBuffer + 1000 might not fall inside the file.
    ASSERT_GT(total, 3 * kBuffer);
    std::vector<long> limits = {total - 1, total, 3 * kBuffer + 1000};
    // For Sidekick, 1985 records of 31 bytes make 61535 bytes, so the boundaries are 16384, 32768
    // and 49152, and the fixed limit of 50152 falls in the last, partial buffer.
    for (long boundary = kBuffer; boundary < total; boundary += kBuffer) {
      limits.insert(limits.end(), {boundary - 1, boundary, boundary + 1});
    }
    for (const long limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      ServerOptions options;
      options.file_size_limit = limit;
      ServerRun run(options);
      write_file(run.path("DIARY.TXT"), old_diary);
      const TransferOutcome outcome = transmit(run, kind, "DIARY.TXT", block);
      // A limit equal to the length is enough, as only bytes beyond it are refused. total and
      // total - 1 are therefore the closest pair on either side of success.
      if (limit >= total) {
        EXPECT_EQ(outcome.status.bytes, status_ok("TRANSMIT OK"));
        EXPECT_EQ(run.finish(), 0);
        EXPECT_EQ(read_file(run.path("DIARY.TXT")), whole);
        EXPECT_EQ(read_file(run.path("DIARY.TXT.~1~")), old_diary);
        EXPECT_EQ(run.err(), "");
      } else {
        EXPECT_EQ(outcome.status.code, LINK_ABORTED);
        EXPECT_EQ(outcome.status.abort_code, -70);
        EXPECT_EQ(run.wait_exit(), 1);
        EXPECT_EQ(read_file(run.path("DIARY.TXT")), old_diary);
        EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"DIARY.TXT"});
        EXPECT_EQ(run.err(), "\nDisk write error: Insufficient memory\n");
      }
    }
  }
}

// A full disk (ulimit -f) under KESTO.LOG ends each request that reports as
// the log write that met it would have: abort -70 before any block or status
// screen, the PC file as it was, the log holding what fitted. The PC files
// here and the message on the console stay under the limit; only the log
// passes it (the reports shown may be cut).
TEST(Requests, ALogThatFillsTheDiskAbortsBeforeAnythingItsReportsDecide) {
  const std::string a(60, 'a');
  const std::string merge_pc = "12-03-87\r\n  09:00 " + a + "\r\n  10:00 Pay rent\r\n";
  const Bytes merge_handheld = make_block({{87, 2, 11, 9, 0, 5, "bbbbbbbbbb"}});
  // The joined text of 60 + 1 + 10 characters is logged uncut. With its line end and the warning
  // line the log needs 73 + 32 = 105 bytes, more than the limit of 90.
  const std::string merge_log = a + "+bbbbbbbbbb\r\n*** WARNING *** Text truncated\r\n";
  // Two Sidekick entries whose 60-character texts are cut: 62 bytes of file,
  // 188 of log.
  std::vector<Entry> long_texts = half_hourly(2, 60);
  // Moved from 0:00 and 0:30 to 9:00 and 9:30, the entries lie within Sidekick's hours, so the cut
  // text is the only thing to warn about.
  for (Entry& e : long_texts) e.hour += 9;
  std::string transmit_log;
  for (const Entry& e : long_texts)
    transmit_log += e.text + "\r\n*** WARNING *** Text truncated\r\n";
  // Each case wraps its request in a function so that one loop can run them all. The lambdas hold
  // references to the locals above, so the table must not outlive this test.
  const struct {
    const char* name;
    std::function<TransferOutcome(ServerRun&)> request;
    std::string pc_file;
    std::string log;
    long limit;
  } cases[] = {
      {"RECEIVE", [](ServerRun& run) { return receive(run, kText, "D.TXT"); },
       "12-03-87\r\n  09:00 One\r\n  24:00 Two\r\n",
       "  24:00 Two\r\n*** ERROR *** Invalid Time\r\n", 40},
      {"TRANSMIT",
       [&](ServerRun& run) { return transmit(run, kSidekick, "D.TXT", make_block(long_texts)); },
       "old", transmit_log, 100},
      {"MERGE to the handheld",
       [&](ServerRun& run) { return merge(run, kText, 0, "D.TXT", merge_handheld); }, merge_pc,
       merge_log, 90},
      {"MERGE to the PC",
       [&](ServerRun& run) { return merge(run, kText, 1, "D.TXT", merge_handheld); }, merge_pc,
       merge_log, 90},
      {"MERGE to both",
       [&](ServerRun& run) { return merge(run, kText, 2, "D.TXT", merge_handheld); }, merge_pc,
       merge_log, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.file_size_limit = c.limit;
    ServerRun run(options);
    write_file(run.path("D.TXT"), c.pc_file);
    const TransferOutcome outcome = c.request(run);
    // The abort has to come before any block, since a handheld that had already received a diary
    // would take the request as partly done.
    EXPECT_FALSE(outcome.block_sent);
    EXPECT_EQ(outcome.status.code, LINK_ABORTED);
    EXPECT_EQ(outcome.status.abort_code, -70);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(read_file(run.path("D.TXT")), c.pc_file);
    // The log is not rolled back: the bytes up to the limit stay, even when that cuts a line in
    // two.
    EXPECT_EQ(read_file(run.path("KESTO.LOG")), c.log.substr(0, static_cast<std::size_t>(c.limit)));
    EXPECT_EQ(directory_names(run.dir()), (std::vector<std::string>{"D.TXT", "KESTO.LOG"}));
    EXPECT_EQ(run.err(), "\nDisk write error: Insufficient memory\n");
  }
}

// KESTO.LOG is written in place, but never through a symbolic link at its
// name: the file such a link names is left as it was (and a missing one is
// not created); the request ends as when the log cannot be created. A
// regular KESTO.LOG is still emptied and written.
TEST(Transmit, AWarningsLogThatIsASymbolicLinkIsNeverWrittenThrough) {
  // The entry at 7:30 is there to cause a warning, because without one the server would have no
  // reason to open KESTO.LOG.
  const std::vector<Entry> entries = {{88, 2, 2, 7, 30, 0, "Too early"},
                                      {88, 2, 2, 14, 30, 11, "Meeting"}};
  // The dangling case matters on its own: an ordinary open that may create a file would follow the
  // link and make PRECIOUS.TXT.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
    ServerRun run;
    if (!dangling) write_file(run.path("PRECIOUS.TXT"), "precious\r\n");
    ASSERT_EQ(symlink("PRECIOUS.TXT", run.path("KESTO.LOG").c_str()), 0);
    const TransferOutcome outcome = transmit(run, kSidekick, "APPOINT.SK", make_block(entries));
    EXPECT_EQ(outcome.status.code, LINK_ABORTED);
    EXPECT_EQ(outcome.status.abort_code, -68);
    EXPECT_EQ(run.wait_exit(), 1);
    if (dangling) {
      EXPECT_FALSE(file_exists(run.path("PRECIOUS.TXT")));
    } else {
      EXPECT_EQ(read_file(run.path("PRECIOUS.TXT")), "precious\r\n");
    }
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_symlink(run.path("KESTO.LOG"), ec));
    EXPECT_EQ(run.err(), "\nFile creation error: Access denied\n");
  }
  ServerRun run;
  // The old contents are far longer than the new report, so any x left after it would show that
  // the log was overwritten but not emptied.
  write_file(run.path("KESTO.LOG"), std::string(1000, 'x'));
  const TransferOutcome outcome = transmit(run, kSidekick, "APPOINT.SK", make_block(entries));
  EXPECT_EQ(outcome.status.bytes, status_packet("1 WARNING(S)", "press space key"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            "Too early\r\n*** WARNING *** Entry outside Sidekick's range\r\n");
}

TEST(Receive, SortsTheTextDiaryAndSendsItWithTheStatus) {
  ServerRun run;
  // Two days out of order, blank and empty lines, a tab-indented entry.
  write_file(run.path("DIARY.TXT"),
             "\r\n13-3-87\r\n\t10 : 30 Call the bank\r\n   \r\n"
             "12-03-87 Thu\r\n  09:00 Staff meeting\r\n  12:30 Budget review(A)\r\n"
             "  15:00 Dentist(A)15");
  // The name is asked for in lower case and must still find DIARY.TXT. The file also ends without
  // a line end, and its last entry must not be lost.
  const TransferOutcome outcome = receive(run, kText, "diary.txt");
  ASSERT_TRUE(outcome.block_sent);
  EXPECT_EQ(outcome.block.bytes, make_block(worked_example()));
  EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
  // The log is created only when there is something to report.
  EXPECT_FALSE(file_exists(run.path("KESTO.LOG")));
  EXPECT_EQ(run.out() + run.err(), "");
}

TEST(Receive, AnEmptyFileGivesTheEmptyBlock) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    ServerRun run;
    write_file(run.path("EMPTY"), "");
    const TransferOutcome outcome = receive(run, kind, "EMPTY");
    ASSERT_TRUE(outcome.block_sent);
    // An empty diary is still a block: the single zero byte is the end marker.
    EXPECT_EQ(outcome.block.bytes, Bytes{0});
    EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
    EXPECT_EQ(run.finish(), 0);
  }
}

TEST(Receive, AMissingFileAbortsWithTheOpenCode) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    ServerRun run;
    // The request is sent by hand because the abort must be the very first answer, with no
    // keep-alive or block before it.
    run.send(HandheldPeer::receive_request(kind, "MISSING.TXT"));
    run.expect_abort(-67);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out() + run.err(), "");
  }
}

TEST(Receive, AnErrorOnTheLastLineFailsAfterTheWholeFile) {
  ServerRun run;
  write_file(run.path("D.TXT"), "12-03-87\r\n  09:00 One\r\n  24:00 Two\r\n");
  run.send(HandheldPeer::receive_request(kText, "D.TXT"));
  // The 09:00 entry is valid, but one bad line is enough: the handheld gets the abort and none of
  // the entries.
  run.expect_abort(10);
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(read_file(run.path("KESTO.LOG")), "  24:00 Two\r\n*** ERROR *** Invalid Time\r\n");
  EXPECT_EQ(run.out(), "\n  24:00 Two\n*** ERROR ***  Invalid Time\n");
}

TEST(Receive, TheSeventeenthErrorEndsTheRequestAtOnce) {
  ServerRun run;
  std::string file;
  // No date line comes first, so each of the 20 lines is an error of its own, and its number tells
  // in the log how far the server got.
  for (int i = 0; i < 20; ++i) file += "  09:00 no date " + std::to_string(i) + "\r\n";
  write_file(run.path("D.TXT"), file);
  run.send(HandheldPeer::receive_request(kText, "D.TXT"));
  run.expect_abort(10);
  EXPECT_EQ(run.wait_exit(), 1);
  const std::string log = read_file(run.path("KESTO.LOG"));
  // Each reported error takes two lines, the text and the message. Errors 0 to 15 are logged, and
  // the seventeenth, "no date 16", ends the request without being written.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 32);  // 16 pairs
  EXPECT_NE(log.find("no date 15\r\n"), std::string::npos);
  EXPECT_EQ(log.find("no date 16"), std::string::npos);
}

TEST(Receive, TheBlockGrowsWithOneKeepAliveOncePastItsReserve) {
  // 71 bytes an entry: 274 entries stay within 20000 - 512 bytes, 275 pass it.
  for (const auto& [entries, trailing_line, keep_alives] :
       {std::tuple{275, false, 0}, {275, true, 1}, {276, false, 1}}) {
    ServerRun run;
    const std::vector<Entry> diary = half_hourly(entries);
    std::string file = diary_lines(diary);
    // 275 entries take 19525 bytes and pass the 19488 mark, yet the block grows only when another
    // line is read. Even an empty line is enough to bring the keep-alive.
    if (trailing_line) file += "\r\n";
    write_file(run.path("BIG.TXT"), file);
    const TransferOutcome outcome = receive(run, kText, "BIG.TXT");
    EXPECT_EQ(outcome.keep_alives, keep_alives) << entries << (trailing_line ? " + line" : "");
    EXPECT_EQ(entries_of(outcome.block.bytes), diary);
    EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
    EXPECT_EQ(run.finish(), 0);
  }
}

TEST(Receive, TheLargestBlockIs65534Bytes) {
  // 923 entries of 71 bytes and the end marker: 65534 bytes, three enlargements.
  {
    ServerRun run;
    const std::vector<Entry> diary = half_hourly(923);
    write_file(run.path("BIG.TXT"), diary_lines(diary));
    const TransferOutcome outcome = receive(run, kText, "BIG.TXT");
    EXPECT_EQ(outcome.keep_alives, 3);
    EXPECT_EQ(outcome.block.bytes.size(), 65534u);
    EXPECT_EQ(entries_of(outcome.block.bytes), diary);
    EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
    EXPECT_EQ(run.finish(), 0);
  }
  // One byte more would be announced as 255, 255, the keep-alive: the request
  // ends as when memory runs out, and nothing is sent.
  {
    ServerRun run;
    std::vector<Entry> diary = half_hourly(924);
    // 922 full entries take 65462 bytes. The last two are cut to 29 + 7 = 36 bytes each, which
    // with the end marker makes 65462 + 72 + 1 = 65535, exactly one too many.
    diary[922].text.resize(29);
    diary[923].text.resize(29);
    write_file(run.path("BIG.TXT"), diary_lines(diary));
    const TransferOutcome outcome = receive(run, kText, "BIG.TXT");
    EXPECT_FALSE(outcome.block_sent);
    EXPECT_EQ(outcome.status.code, LINK_ABORTED);
    EXPECT_EQ(outcome.status.abort_code, 6);
    EXPECT_EQ(run.wait_exit(), 1);
  }
}

TEST(Receive, SidekickRecordsAreSortedAndBadOnesFailTheRequest) {
  ServerRun run;
  // Builds a raw record from the values as they stand in the file, where month, day and slot count
  // from 1. The text must not exceed 26 characters, or resize would cut it while the length byte
  // kept the full size.
  auto record = [](std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t slot,
                   const std::string& text) {
    std::string r{static_cast<char>(year), static_cast<char>(month), static_cast<char>(day),
                  static_cast<char>(slot), static_cast<char>(text.size())};
    r += text;
    r.resize(31, '\0');
    return r;
  };
  write_file(run.path("GOOD.SK"), record(88, 3, 3, 14, "Late(A)10") + record(88, 3, 3, 1, "Early"));
  TransferOutcome outcome = receive(run, kSidekick, "GOOD.SK");
  // Reading reverses the conversion: month 3 becomes 2, slot 1 becomes 8:00, and the suffix (A)10
  // leaves the text and becomes alarm 11.
  EXPECT_EQ(entries_of(outcome.block.bytes),
            (std::vector<Entry>{{88, 2, 2, 8, 0, 0, "Early"}, {88, 2, 2, 14, 30, 11, "Late"}}));
  EXPECT_EQ(outcome.status.bytes, status_ok("RECEIVE OK"));
  // The empty packet answers the status, after which the same server takes a second request.
  run.send_empty();

  // Month 13 is the only bad value. The valid record after it must not save the request.
  write_file(run.path("BAD.SK"), record(88, 13, 3, 1, "Bad month") + record(88, 3, 3, 1, "Fine"));
  run.send(HandheldPeer::receive_request(kSidekick, "BAD.SK"));
  run.expect_abort(10);
  EXPECT_EQ(run.wait_exit(), 1);
  // The raw record, with every byte outside 32..126 as a full stop.
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            "X....Bad month" + std::string(17, '.') + "\r\n*** ERROR *** Invalid Date\r\n");
}

TEST(Merge, DestinationsDecideWhereTheResultGoes) {
  const std::string pc_file = "12-03-87 Thu\r\n  09:00 Staff meeting\r\n";
  // The texts are compared without regard to case: "Staff meeting" is found in "staff MEETING room
  // 2", so the longer text replaces it and the two are not joined with a plus sign.
  const std::vector<Entry> handheld = {{87, 2, 11, 9, 0, 0, "staff MEETING room 2"},
                                       {87, 2, 11, 10, 0, 0, "Coffee"}};
  const std::vector<Entry> merged = handheld;  // the handheld's longer text contains the PC's
  const std::string merged_file =
      "12-03-87 Thu\r\n  09:00 staff MEETING room 2\r\n  10:00 Coffee\r\n";

  {  // to the handheld only: the PC file stays as it was
    ServerRun run;
    write_file(run.path("D.TXT"), pc_file);
    const TransferOutcome outcome = merge(run, kText, 0, "D.TXT", make_block(handheld));
    ASSERT_TRUE(outcome.block_sent);
    EXPECT_EQ(entries_of(outcome.block.bytes), merged);
    EXPECT_EQ(outcome.status.bytes, status_ok("MERGE OK"));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(read_file(run.path("D.TXT")), pc_file);
  }
  {  // to the PC only: no block is sent
    ServerRun run;
    write_file(run.path("D.TXT"), pc_file);
    const TransferOutcome outcome = merge(run, kText, 1, "D.TXT", make_block(handheld));
    EXPECT_FALSE(outcome.block_sent);
    EXPECT_EQ(outcome.status.bytes, status_ok("MERGE OK"));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(read_file(run.path("D.TXT")), merged_file);
  }
  {  // to both: the file is written before the block is sent
    ServerRun run;
    write_file(run.path("D.TXT"), pc_file);
    // The exchange is played by hand here so that the test can stop between the size packet and
    // the block.
    run.send(HandheldPeer::merge_request(static_cast<std::uint16_t>(make_block(handheld).size()),
                                         kText, 2, "D.TXT"));
    ASSERT_EQ(run.peer().send_block(make_block(handheld)), 0);
    const Received size_packet = run.peer().receive();
    // The server is still waiting for an answer to its size packet, so a merged file at this point
    // proves that it was written first.
    EXPECT_EQ(read_file(run.path("D.TXT")), merged_file);
    const Received block = gather_block(run, size_packet);
    EXPECT_EQ(entries_of(block.bytes), merged);
    // The status comes only after the handheld has answered the last packet of the block.
    run.send_empty();
    run.expect(status_ok("MERGE OK"));
    EXPECT_EQ(run.finish(), 0);
  }
}

TEST(Merge, JoinsAreWarnedAndCountedOnTheStatusScreen) {
  ServerRun run;
  const std::string a(60, 'a');
  write_file(run.path("D.TXT"), "12-03-87\r\n  09:00 " + a + "\r\n  10:00 Pay rent\r\n");
  const std::vector<Entry> handheld = {{87, 2, 11, 9, 0, 5, "bbbbbbbbbb"},
                                       {87, 2, 11, 10, 0, 0, "Dentist"}};
  const TransferOutcome outcome = merge(run, kText, 0, "D.TXT", make_block(handheld));
  // A joined text is cut to 64 characters: 60 + 1 + 3 leaves three of the ten b's. The alarm 5
  // comes from the handheld's entry, as the PC's has none. "Pay rent+Dentist" fits whole.
  EXPECT_EQ(entries_of(outcome.block.bytes),
            (std::vector<Entry>{{87, 2, 11, 9, 0, 5, a + "+bbb"},
                                {87, 2, 11, 10, 0, 0, "Pay rent+Dentist"}}));
  // Only the cut join is counted; the one that fits gives no warning.
  EXPECT_EQ(outcome.status.bytes, status_packet("1 WARNING(S)", "press space key"));
  EXPECT_EQ(run.finish(), 0);
  // The log keeps all 71 characters of the joined text, so the user can see what was cut off.
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            a + "+bbbbbbbbbb\r\n*** WARNING *** Text truncated\r\n");
}

TEST(Merge, AMissingFileAbortsAfterTheHandheldsBlock) {
  ServerRun run;
  // The announced size of 1 matches the block below, which is an end marker alone. The server
  // takes it before it reports that the PC file cannot be opened.
  run.send(HandheldPeer::merge_request(1, kText, 2, "NONE.TXT"));
  ASSERT_EQ(run.peer().send_block({0}), 0);
  run.expect_abort(-67);
  EXPECT_EQ(run.wait_exit(), 1);
}

TEST(Merge, AFullDiskWritingThePcFileLeavesItAsItWas) {
  ServerOptions options;
  options.faults = "short=1";
  ServerRun run(options);
  const std::string pc_file = "12-03-87 Thu\r\n  09:00 Staff meeting\r\n";
  write_file(run.path("D.TXT"), pc_file);
  const TransferOutcome outcome =
      merge(run, kText, 2, "D.TXT", make_block({{87, 2, 11, 11, 0, 0, "Lunch"}}));
  EXPECT_FALSE(outcome.block_sent);
  EXPECT_EQ(outcome.status.code, LINK_ABORTED);
  EXPECT_EQ(outcome.status.abort_code, -70);
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(read_file(run.path("D.TXT")), pc_file);
  EXPECT_EQ(run.err(), "\nDisk write error: Insufficient memory\n");
}

}  // namespace
}  // namespace kesto::testing
