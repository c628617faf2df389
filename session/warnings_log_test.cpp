/*
 * Puts warnings and errors through a session's log and compares the results: the console text
 * captured by the fixture's platform, the bytes of KESTO.LOG on the disk, the counts and the
 * returned status. warn() and error() send a string as a report's input, and log_lines() builds
 * the expected file. Lines are held back in the file layer's buffer, so the tests close or flush
 * the log before they expect its lines on the disk. The later tests make writes fail, by a
 * file-size limit or by faults set in the platform.
 */
#include "session/warnings_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::SessionFixture;

const std::string kWarning = "*** WARNING *** ";
const std::string kTruncated = "Text truncated";

// Lines as the file layer writes them, each ended by CR LF.
std::string log_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& input) {
  return {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
}

Status warn(SessionFixture& f, const std::string& input, int message = MSG_TEXT_TRUNCATED) {
  return f.session.log.report_warning(message, bytes_of(input));
}

Status error(SessionFixture& f, const std::string& input, int message = MSG_INVALID_DATE) {
  return f.session.log.report_error(message, bytes_of(input));
}

// --- no report ---------------------------------------------------------------

TEST(WarningsLogTest, WithoutAReportTheLogOfAnEarlierRequestStaysByteForByte) {
  const std::string earlier = log_lines({"88-01-15 09:00 Lunch", kWarning + kTruncated}) + "\x1a";
  SessionFixture f;
  testing::write_file("KESTO.LOG", earlier);
  f.session.log.close();  // as TRANSMIT and RECEIVE do at their end
  f.session.log.close();  // and as the end of the server does
  EXPECT_EQ(read_file("KESTO.LOG"), earlier);
  EXPECT_EQ(f.platform.out, "");
  EXPECT_EQ(f.platform.err, "");
}

// --- reports -------------------------------------------------------------------

TEST(WarningsLogTest, TwoReportsGiveOneEmptyLineAndTwoPairsInEachLanguage) {
  const struct {
    std::uint8_t language;
    std::string error_prefix;
    std::string truncated;
  } cases[] = {
      {0, "*** ERROR *** ", kTruncated},
      {1, "*** ERRUR *** ", "Le characteurs sont truncatmont"},
      {2, "*** ERRGE *** ", "Die text ist truncauatelamant"},
  };
  const std::string line = "15.01.88 09:00 Lunch with the whole department";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    SessionFixture f(c.language);
    EXPECT_TRUE(warn(f, line).ok());
    EXPECT_TRUE(error(f, "32.01.88", MSG_INVALID_DATE).ok());

    // The empty line comes from open(), which only the first report reaches, so the second starts
    // straight with its input. The log compared below has no such line, as open() sends it to the
    // console alone.
    EXPECT_EQ(f.platform.out, "\n" + line + "\n" + kWarning + " " + c.truncated + "\n" +
                                  "32.01.88\n" + c.error_prefix + " Invalid Date\n");
    EXPECT_EQ(f.platform.err, "");
    EXPECT_EQ(f.session.log.warning_count(), 1);
    EXPECT_EQ(f.session.log.error_count(), 1);
    f.session.log.close();
    EXPECT_EQ(read_file("KESTO.LOG"), log_lines({line, kWarning + c.truncated, "32.01.88",
                                                 c.error_prefix + "Invalid Date"}));
  }
}

TEST(WarningsLogTest, BytesOutside32To126AreShownAndLoggedAsFullStops) {
  SessionFixture f;
  // A Sidekick record: 31 bytes with zeros, control bytes and accented letters.
  const std::string record =
      std::string("\x00\x1f \x7e\x7f\x80\xff", 7) + "Lunch" + std::string(18, '\0') + "\x82";
  // 7 + 5 + 18 + 1 bytes. The first literal needs its length given, because it starts with a zero
  // byte and would otherwise end there.
  ASSERT_EQ(record.size(), 31u);
  // The first seven bytes try both edges: 0x1F and 0x7F become full stops, 0x20 and 0x7E stay,
  // which gives ".. ~...". The 18 zeros and the 0x82 make the 19 full stops at the end.
  const std::string shown = ".. ~...Lunch" + std::string(19, '.');
  EXPECT_TRUE(error(f, record, MSG_INVALID_DATE).ok());
  EXPECT_EQ(f.platform.out, "\n" + shown + "\n*** ERROR ***  Invalid Date\n");
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({shown, "*** ERROR *** Invalid Date"}));
}

TEST(WarningsLogTest, TheFirstReportOfEachRequestEmptiesTheLog) {
  SessionFixture f;
  std::string old;
  // Twenty lines of 33 bytes, 660 in all, against 47 bytes in the new log: writing over the old
  // text without emptying the file would leave a tail that the comparison catches.
  for (int i = 0; i < 20; ++i) old += "an old report of an earlier run\r\n";
  testing::write_file("KESTO.LOG", old);

  EXPECT_TRUE(warn(f, "first request").ok());
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"first request", kWarning + kTruncated}));

  // The request loop clears the counts before the next request.
  f.session.log.reset_counts();
  // It is close() that makes this report create the log again, since report() opens it only when
  // it is not open. Clearing the counts does not touch the file.
  EXPECT_TRUE(warn(f, "second").ok());
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"second", kWarning + kTruncated}));
  EXPECT_EQ(f.platform.out, "\nfirst request\n" + kWarning + " " + kTruncated + "\n" +
                                "\nsecond\n" + kWarning + " " + kTruncated + "\n");
}

TEST(WarningsLogTest, TheWarningCountGoesTo99ThenStaysAt255) {
  SessionFixture f;
  std::vector<std::string> lines;
  // Warnings have no limit that ends the request, so all 102 come back ok. The 100th finds the
  // counter at 99 and sets 255; after that 255 is not below 99 either, so it is set again and the
  // eight-bit counter cannot wrap to 0.
  for (int i = 1; i <= 102; ++i) {
    EXPECT_TRUE(warn(f, "entry " + std::to_string(i)).ok());
    lines.insert(lines.end(), {"entry " + std::to_string(i), kWarning + kTruncated});
    // 1..99 counted, then 255 for more than 99.
    EXPECT_EQ(f.session.log.warning_count(), i <= 99 ? i : 255) << i;
  }
  EXPECT_EQ(f.session.log.error_count(), 0);
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines(lines));
}

TEST(WarningsLogTest, InputLongerThan255BytesIsLoggedCutAndShownWhole) {
  const std::string merge_pair = std::string(64, 'p') + "+" + std::string(64, 'h');
  const struct {
    std::string input;
    std::size_t logged;
  } cases[] = {
      {merge_pair, 129},
      {std::string(255, 'x'), 255},
      {std::string(255, 'x') + "y", 255},  // a 256-byte diary line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    SessionFixture f;
    EXPECT_TRUE(warn(f, c.input).ok());
    EXPECT_EQ(f.platform.out, "\n" + c.input + "\n" + kWarning + " " + kTruncated + "\n");
    f.session.log.close();
    EXPECT_EQ(read_file("KESTO.LOG"),
              log_lines({c.input.substr(0, c.logged), kWarning + kTruncated}));
  }
}

TEST(WarningsLogTest, AnInputBeyondTheLongestIsShownCutTo520Bytes) {
  SessionFixture f;
  // The 620 bytes are cut twice: report() copies at most 520 into its line buffer, which is what
  // the console gets, and write_line() then passes 255 of those to the log.
  EXPECT_TRUE(warn(f, std::string(520 + 100, 'z')).ok());
  std::string shown(1, '\n');
  shown.append(520, 'z');
  shown += "\n" + kWarning + " " + kTruncated + "\n";
  EXPECT_EQ(f.platform.out, shown);
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({std::string(255, 'z'), kWarning + kTruncated}));
}

TEST(WarningsLogTest, CloseLogClosesOnceAndForgetsTheHandle) {
  SessionFixture f;
  EXPECT_TRUE(warn(f, "entry").ok());
  ASSERT_TRUE(f.session.log.is_open());
  f.session.log.close();
  EXPECT_FALSE(f.session.log.is_open());
  // A second close does nothing: no file is closed twice, nothing is said.
  f.session.log.close();
  EXPECT_FALSE(f.session.log.is_open());
  EXPECT_EQ(f.platform.err, "");
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"entry", kWarning + kTruncated}));
}

// --- the log's buffer ---------------------------------------------------------

TEST(WarningsLogTest, LinesAreHeldBackUntilTheFlushAndStayOpen) {
  SessionFixture f;
  EXPECT_TRUE(warn(f, "first").ok());
  EXPECT_TRUE(error(f, "second").ok());
  EXPECT_EQ(read_file("KESTO.LOG"), "") << "created, its lines held back";
  EXPECT_TRUE(f.session.log.flush().ok());
  const std::string both =
      log_lines({"first", kWarning + kTruncated, "second", "*** ERROR *** Invalid Date"});
  EXPECT_EQ(read_file("KESTO.LOG"), both);
  EXPECT_TRUE(f.session.log.is_open());
  // flush() leaves the log open, so this report adds to the file. On a closed log, report() would
  // have created it again and emptied it.
  EXPECT_TRUE(warn(f, "third").ok());
  f.session.log.close();
  EXPECT_EQ(read_file("KESTO.LOG"), both + log_lines({"third", kWarning + kTruncated}));
  EXPECT_TRUE(f.session.log.flush().ok()) << "a closed log has nothing to flush";
  EXPECT_EQ(f.platform.err, "");
}

// A full disk (the file-size limit) at every buffer boundary of a long log
// and inside its last, partial buffer: the report whose line fills the
// buffer that cannot be stored fails, or else the flush; either way with
// the code and message of a failed write, and the log holds what a write of
// each line at once would have left in it: its first `limit` bytes.
TEST(WarningsLogTest, AFullDiskMetByTheBufferIsTheFailureOfTheWriteThatMetIt) {
  constexpr std::size_t kBuffer = PosixPlatform::kFileBufferSize;
  std::vector<std::string> inputs;
  std::vector<std::size_t> report_end;  // offset just past each report's two lines
  std::string whole;
  for (int i = 0; whole.size() < 3 * kBuffer + kBuffer / 2; ++i) {
    std::string input = "entry " + std::to_string(i) + " ";
    // Inputs of 60 to 66 bytes make reports of 94 to 100 bytes, counting the CR LF and the 32-byte
    // message line, so the reports end at varying distances from the buffer boundaries.
    input.resize(60 + static_cast<std::size_t>(i % 7), 'x');
    inputs.push_back(input);
    whole += log_lines({input, kWarning + kTruncated});
    report_end.push_back(whole.size());
  }
  std::vector<std::size_t> limits = {0, 1, whole.size() - 1, whole.size(), 3 * kBuffer + 7};
  for (std::size_t boundary = kBuffer; boundary < whole.size(); boundary += kBuffer) {
    limits.insert(limits.end(), {boundary - 1, boundary, boundary + 1});
  }
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    SessionFixture f;
    std::size_t reports = 0;  // reports that came back ok
    Status failure;
    {
      // The guard lives in this block only. flush() and close() belong inside it too, because they
      // write what is still in the buffer and must meet the same limit.
      testing::FileSizeLimit guard(limit);
      ASSERT_TRUE(guard.ok());
      for (const std::string& input : inputs) {
        failure = warn(f, input);
        // A failed write leaves the log closed, so another report would create it again and empty
        // it of the bytes compared below.
        if (!failure.ok()) break;
        ++reports;
      }
      // Done only when every report came back ok: on a log closed by a failure, flush() returns ok
      // and would hide that failure.
      if (failure.ok()) failure = f.session.log.flush();
      f.session.log.close();
    }
    EXPECT_EQ(read_file("KESTO.LOG"), whole.substr(0, std::min(limit, whole.size())));
    if (limit >= whole.size()) {
      EXPECT_TRUE(failure.ok());
      EXPECT_EQ(reports, inputs.size());
      EXPECT_EQ(f.platform.err, "");
      continue;
    }
    EXPECT_EQ(failure, Status::abort(FILE_DISK_FULL, 8));
    EXPECT_EQ(f.platform.err, "\nDisk write error: Insufficient memory\n");
    EXPECT_FALSE(f.session.log.is_open());
    // The first buffer that cannot be stored whole goes to the disk when the
    // report that fills it writes its last byte, or at the flush.
    const std::size_t met = (limit / kBuffer + 1) * kBuffer;
    // A limit of kBuffer - 1 gives met = kBuffer, as the first buffer already lacks a byte; a
    // limit of kBuffer gives 2 * kBuffer, as the first fits exactly. If no report reaches met,
    // this start value stays and the failure is left to flush().
    std::size_t failing = inputs.size();  // the flush
    for (std::size_t r = 0; r < inputs.size(); ++r) {
      if (report_end[r] >= met) {
        failing = r;
        break;
      }
    }
    EXPECT_EQ(reports, failing);
  }
}

// --- reports that end the server ------------------------------------------------

TEST(WarningsLogTest, The16thErrorIsLoggedAndThe17thEndsWithCode10UnshownAndUnlogged) {
  SessionFixture f;
  std::vector<std::string> lines;
  for (int i = 1; i <= 16; ++i) {
    EXPECT_TRUE(error(f, "bad line " + std::to_string(i), MSG_INVALID_TIME).ok());
    lines.insert(lines.end(), {"bad line " + std::to_string(i), "*** ERROR *** Invalid Time"});
  }
  EXPECT_EQ(f.session.log.error_count(), 16);
  const std::string shown = f.platform.out;
  // The 16th error left the counter at kMaxErrors, not above it. This one makes it 17, and
  // report() returns before it opens, prints or writes anything.
  EXPECT_EQ(error(f, "bad line 17", MSG_INVALID_TIME), Status::abort(ABORT_DIARY_ERRORS));
  EXPECT_EQ(f.platform.out, shown);
  EXPECT_EQ(f.platform.err, "");
  f.session.log.close();  // as the end of the server does
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines(lines));
}

TEST(WarningsLogTest, ALogThatCannotBeCreatedOrWrittenEndsWithTheFileLayersCode) {
  const std::string input = "88-01-15 09:00 Lunch";
  const std::string report = "\n" + input + "\n" + kWarning + " " + kTruncated + "\n";
  // The French text is split after \x82 because the c that follows is a hex digit and would be
  // read as part of the escape.
  const struct {
    const char* name;
    std::uint8_t language;
    std::function<void(testing::CapturingPlatform&)> fault;
    Status status;
    // Empty only where creation fails, as open() comes before the report is printed. report()
    // prints both lines before it writes the first to the log, so a failed write leaves the full
    // report on the console.
    std::string out;
    std::string err;
    std::string log;  // "-": not created
  } cases[] = {
      {"create refused", 0, [](auto& p) { p.fail_file_call(FileCall::create, 1, EACCES); },
       Status::abort(FILE_FAILED, 5), "", "\nFile creation error: Access denied\n", "-"},
      {"input line not written", 0, [](auto& p) { p.fail_file_call(FileCall::write, 1, EIO); },
       Status::abort(FILE_FAILED, 31), report, "\nDisk write error: General failure\n", ""},
      {"message line on a full disk", 0, [](auto& p) { p.short_write(2); },
       Status::abort(FILE_DISK_FULL, 8), report, "\nDisk write error: Insufficient memory\n",
       input + "\r\n" + kWarning},  // half of the line's 32 bytes
      {"French, input line on a full disk", 1, [](auto& p) { p.short_write(1); },
       Status::abort(FILE_DISK_FULL, 8),
       "\n" + input + "\n" + kWarning + " Le characteurs sont truncatmont\n" +
           "Erreur en \x82"
           "criture sur disque: Espace m\x82moire insuffisant\n",
       "", input.substr(0, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f(c.language);
    c.fault(f.platform);
    EXPECT_EQ(warn(f, input), c.status);
    EXPECT_EQ(f.platform.out, c.out);
    EXPECT_EQ(f.platform.err, c.err);
    EXPECT_FALSE(f.session.log.is_open()) << "the log is forgotten, never closed twice";
    // An empty expected log already stands for a file that was created and received nothing, so a
    // file that must not exist needs a mark of its own.
    if (std::string(c.log) == "-") {
      EXPECT_FALSE(testing::file_exists("KESTO.LOG"));
    } else {
      EXPECT_EQ(read_file("KESTO.LOG"), c.log);
    }
  }
}

}  // namespace
}  // namespace kesto
