#include "diary/warnings_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "server/link_transport.h"
#include "server/shutdown.h"
#include "tests/support/state_fixture.h"
#include "tests/support/temp_dir.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::StateFixture;

const std::string kWarning = "*** WARNING *** ";
const std::string kTruncated = "Text truncated";

// Lines as the file layer writes them, each ended by CR LF.
std::string log_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void warn(StateFixture& f, const std::string& input, int message = MSG_TEXT_TRUNCATED) {
  f.set_input(input);
  f.state.report_warning(message);
}

void error(StateFixture& f, const std::string& input, int message = MSG_INVALID_DATE) {
  f.set_input(input);
  f.state.report_error(message);
}

std::string current_input(const StateFixture& f) {
  return std::string(reinterpret_cast<const char*>(f.state.packet), f.state.input_length);
}

// What a death test's child printed and left in log_file, saved as it exits
// for the parent to read.
StateFixture* g_dying = nullptr;
void save_at_exit() {
  testing::write_file("child.out", g_dying->platform.out);
  testing::write_file("child.err", g_dying->platform.err);
  testing::write_file("child.log_file", std::to_string(g_dying->state.log_file));
}
void keep_console(StateFixture& f) {
  g_dying = &f;
  std::atexit(save_at_exit);
}

// --- no report ---------------------------------------------------------------

TEST(WarningsLogDeathTest, WithoutAReportTheLogOfAnEarlierRequestStaysByteForByte) {
  const std::string earlier = log_lines({"88-01-15 09:00 Lunch", kWarning + kTruncated}) + "\x1a";
  StateFixture f;
  testing::write_file("KESTO.LOG", earlier);
  close_log(f.state);  // as TRANSMIT and RECEIVE do at their end
  EXPECT_EQ(f.state.files.file_error, 0);
  EXPECT_EXIT(
      {
        keep_console(f);
        shutdown(f.state);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "");
  EXPECT_EQ(read_file("KESTO.LOG"), earlier);
  EXPECT_EQ(read_file("child.out"), "");
  EXPECT_EQ(read_file("child.err"), "");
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
    StateFixture f(c.language);
    warn(f, line);
    error(f, "32.01.88", MSG_INVALID_DATE);

    EXPECT_EQ(f.platform.out, "\n" + line + "\n" + kWarning + " " + c.truncated + "\n" +
                                  "32.01.88\n" + c.error_prefix + " Invalid Date\n");
    EXPECT_EQ(f.platform.err, "");
    EXPECT_EQ(f.state.warning_count, 1);
    EXPECT_EQ(f.state.error_count, 1);
    EXPECT_EQ(current_input(f), c.error_prefix + "Invalid Date");
    close_log(f.state);
    EXPECT_EQ(read_file("KESTO.LOG"), log_lines({line, kWarning + c.truncated, "32.01.88",
                                                 c.error_prefix + "Invalid Date"}));
  }
}

TEST(WarningsLogTest, BytesOutside32To126AreShownAndLoggedAsFullStops) {
  StateFixture f;
  // A Sidekick record: 31 bytes with zeros, control bytes and accented letters.
  const std::string record =
      std::string("\x00\x1f \x7e\x7f\x80\xff", 7) + "Lunch" + std::string(18, '\0') + "\x82";
  ASSERT_EQ(record.size(), 31u);
  const std::string shown = ".. ~...Lunch" + std::string(19, '.');
  error(f, record, MSG_INVALID_DATE);
  EXPECT_EQ(f.platform.out, "\n" + shown + "\n*** ERROR ***  Invalid Date\n");
  close_log(f.state);
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({shown, "*** ERROR *** Invalid Date"}));
}

TEST(WarningsLogTest, TheFirstReportOfEachRequestEmptiesTheLog) {
  StateFixture f;
  std::string old;
  for (int i = 0; i < 20; ++i) old += "an old report of an earlier run\r\n";
  testing::write_file("KESTO.LOG", old);

  warn(f, "first request");
  close_log(f.state);
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"first request", kWarning + kTruncated}));

  // The request loop clears the counts before the next request.
  f.state.warning_count = 0;
  warn(f, "second");
  close_log(f.state);
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"second", kWarning + kTruncated}));
  EXPECT_EQ(f.platform.out, "\nfirst request\n" + kWarning + " " + kTruncated + "\n" +
                                "\nsecond\n" + kWarning + " " + kTruncated + "\n");
}

TEST(WarningsLogTest, TheWarningCountGoesTo99ThenStaysAt255) {
  StateFixture f;
  std::vector<std::string> lines;
  for (int i = 1; i <= 102; ++i) {
    warn(f, "entry " + std::to_string(i));
    lines.insert(lines.end(), {"entry " + std::to_string(i), kWarning + kTruncated});
    // 1..99 counted, then 255 for more than 99.
    EXPECT_EQ(f.state.warning_count, i <= 99 ? i : 255) << i;
  }
  EXPECT_EQ(f.state.error_count, 0);
  close_log(f.state);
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
    StateFixture f;
    warn(f, c.input);
    EXPECT_EQ(f.platform.out, "\n" + c.input + "\n" + kWarning + " " + kTruncated + "\n");
    close_log(f.state);
    EXPECT_EQ(read_file("KESTO.LOG"),
              log_lines({c.input.substr(0, c.logged), kWarning + kTruncated}));
  }
}

TEST(WarningsLogTest, ALengthBeyondTheBufferReadsOnlyTheBuffer) {
  StateFixture f;
  f.set_input(std::string(kPacketSize - 1, 'z'));
  f.state.packet[kPacketSize - 1] = 'z';
  f.state.input_length = kPacketSize + 100;
  f.state.report_warning(MSG_TEXT_TRUNCATED);
  std::string shown(1, '\n');
  shown.append(kPacketSize, 'z');
  shown += "\n" + kWarning + " " + kTruncated + "\n";
  EXPECT_EQ(f.platform.out, shown);
  close_log(f.state);
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({std::string(255, 'z'), kWarning + kTruncated}));
}

TEST(WarningsLogTest, CloseLogClosesOnceAndForgetsTheHandle) {
  StateFixture f;
  warn(f, "entry");
  ASSERT_NE(f.state.log_file, 0);
  close_log(f.state);
  EXPECT_EQ(f.state.log_file, 0);
  EXPECT_EQ(f.state.files.file_error, 0);
  // A second close of the same handle would fail: it names no open file.
  close_log(f.state);
  EXPECT_EQ(f.state.files.file_error, 0);
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines({"entry", kWarning + kTruncated}));
}

// --- reports that end the server ------------------------------------------------

TEST(WarningsLogDeathTest, The16thErrorIsLoggedAndThe17thEndsWithCode10UnshownAndUnlogged) {
  StateFixture f;
  std::vector<std::string> lines;
  for (int i = 1; i <= 16; ++i) {
    error(f, "bad line " + std::to_string(i), MSG_INVALID_TIME);
    lines.insert(lines.end(), {"bad line " + std::to_string(i), "*** ERROR *** Invalid Time"});
  }
  EXPECT_EQ(f.state.error_count, 16);
  const std::string shown = f.platform.out;
  EXPECT_EXIT(
      {
        keep_console(f);
        error(f, "bad line 17", MSG_INVALID_TIME);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "");
  const Received r = f.peer.receive();
  EXPECT_EQ(r.code, LINK_ABORTED);
  EXPECT_EQ(r.abort_code, ABORT_DIARY_ERRORS);
  EXPECT_EQ(read_file("child.out"), shown);
  EXPECT_EQ(read_file("child.err"), "");
  EXPECT_EQ(read_file("KESTO.LOG"), log_lines(lines));  // closed by the child's shutdown
}

TEST(WarningsLogDeathTest, ALogThatCannotBeCreatedOrWrittenEndsWithTheFileLayersCode) {
  const std::string input = "88-01-15 09:00 Lunch";
  const std::string report = "\n" + input + "\n" + kWarning + " " + kTruncated + "\n";
  const struct {
    const char* name;
    std::uint8_t language;
    std::function<void(testing::CapturingPlatform&)> fault;
    std::int16_t code;
    std::string out;
    std::string err;
    std::string log;  // "-": not created
  } cases[] = {
      {"create refused", 0, [](auto& p) { p.fail_file_call(FileCall::create, 1, EACCES); },
       FILE_FAILED, "", "\nFile creation error: Access denied\n", "-"},
      {"input line not written", 0, [](auto& p) { p.fail_file_call(FileCall::write, 1, EIO); },
       FILE_FAILED, report, "\nDisk write error: General failure\n", ""},
      {"message line on a full disk", 0, [](auto& p) { p.short_write(2); }, FILE_DISK_FULL, report,
       "\nDisk write error: Insufficient memory\n",
       input + "\r\n" + kWarning},  // half of the line's 32 bytes
      {"French, input line on a full disk", 1, [](auto& p) { p.short_write(1); }, FILE_DISK_FULL,
       "\n" + input + "\n" + kWarning + " Le characteurs sont truncatmont\n" +
           "Erreur en \x82"
           "criture sur disque: Espace m\x82moire insuffisant\n",
       "", input.substr(0, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f(c.language);
    c.fault(f.platform);
    f.set_input(input);
    EXPECT_EXIT(
        {
          keep_console(f);
          f.state.report_warning(MSG_TEXT_TRUNCATED);
        },
        ::testing::ExitedWithCode(EXIT_FATAL), "");
    const Received r = f.peer.receive();
    EXPECT_EQ(r.code, LINK_ABORTED);
    EXPECT_EQ(r.abort_code, c.code);
    EXPECT_EQ(read_file("child.out"), c.out);
    EXPECT_EQ(read_file("child.err"), c.err);
    EXPECT_EQ(read_file("child.log_file"), "0") << "the log is forgotten, never closed twice";
    if (std::string(c.log) == "-") {
      EXPECT_FALSE(testing::file_exists("KESTO.LOG"));
    } else {
      EXPECT_EQ(read_file("KESTO.LOG"), c.log);
    }
  }
}

}  // namespace
}  // namespace kesto
