// Hostile text on its way to a person's terminal, through the real binaries:
// escape sequences and other control characters in a PC file, in KESTO.TXT,
// in everything a server sends, in a name from the handheld and in a
// calendar's SUMMARY. The terminal output (standard output and standard
// error, captured) holds nothing a terminal obeys but line feeds, shows the
// text in its visible form, and every file keeps its bytes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/tallymate_run.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// What a terminal would obey in the text, "" for nothing but line feeds: a
// C0 control, DEL, a C1 control, a bidirectional embedding, override or
// isolate, or bytes that are no UTF-8 (judged by the C library's iconv).
std::string terminal_commands_in(const std::string& text) {
  iconv_t to_utf32 = iconv_open("UTF-32LE", "UTF-8");
  if (to_utf32 == reinterpret_cast<iconv_t>(-1)) return "no UTF-8 converter";
  std::string in = text;
  std::vector<char> out(4 * in.size() + 4);
  char* in_pointer = in.data();
  char* out_pointer = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const bool converted =
      iconv(to_utf32, &in_pointer, &in_left, &out_pointer, &out_left) != static_cast<size_t>(-1);
  iconv_close(to_utf32);
  if (!converted) {
    return "bytes that are no UTF-8 at offset " + std::to_string(in.size() - in_left);
  }
  for (const char* p = out.data(); p < out_pointer; p += 4) {
    const auto code = static_cast<char32_t>(
        static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
        static_cast<unsigned char>(p[2]) << 16 | static_cast<unsigned char>(p[3]) << 24);
    const bool control = (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F);
    const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    if (control || bidi) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
      return std::string(shown) + " at character " + std::to_string((p - out.data()) / 4);
    }
  }
  return "";
}

void expect_safe_for_a_terminal(const CommandResult& r, const char* what) {
  EXPECT_EQ(terminal_commands_in(r.out), "") << what << ", standard output:\n" << r.out;
  EXPECT_EQ(terminal_commands_in(r.err), "") << what << ", standard error:\n" << r.err;
}

// An entry text from a PC file that retitles and clears the terminal, then
// backspaces, deletes and rings; 0x9B is the cent sign of code page 437.
const std::string kHostileEntry =
    "a\x1b]0;PWNED\x07\x1b[2Jb\x01\x08\x7f"
    "c\x9b";
const std::string kHostileEntryShown = "a\\x1b]0;PWNED\\x07\\x1b[2Jb\\x01\\x08\\x7fc\u00A2";
const std::string kHostileDiary = "15-01-88 Fri\r\n  09:30 " + kHostileEntry + "\r\n";

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("terminal-output");
    pc_ = root_ + "/pc";
    diary_ = root_ + "/diary";
    std::filesystem::create_directory(pc_);
    env_ = clean_environment(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // tallymate with the real server on a socket pair.
  CommandResult spawned(std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_, "--timeout", "20", "--spawn", "--pc-dir", pc_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }
  // tallymate with fake_kesto in its escapes mode on a Unix socket.
  CommandResult with_hostile_server(std::vector<std::string> args, const std::string& keys = "") {
    const std::string socket = root_ + "/s.sock";
    SocketServer server(FAKE_KESTO_BINARY, "escapes", pc_, socket, env_);
    args.insert(args.begin(), {"--diary", diary_, "--timeout", "20", "--link", "unix:" + socket});
    CommandResult r = run_program(TALLYMATE_BINARY, args, env_, keys, root_);
    server.wait();
    return r;
  }
  CommandResult tm(std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }
  CommandResult ical(const std::vector<std::string>& args) {
    return run_program(KESTO_ICAL_BINARY, args, env_, "", root_);
  }
  std::string pc(const std::string& name) const { return pc_ + "/" + name; }

  std::string root_, pc_, diary_;
  std::map<std::string, std::string> env_;
};

TEST_F(TerminalOutput, EntryTextsOfAPcFileAreShownVisiblyAndKeptAsTheyAre) {
  write_file(pc("D.TXT"), kHostileDiary);
  const CommandResult received = spawned({"receive", "D.TXT"});
  EXPECT_EQ(received.status, 0) << received.err;
  expect_safe_for_a_terminal(received, "receive");

  const CommandResult listed = tm({"diary"});
  EXPECT_EQ(listed.status, 0);
  expect_safe_for_a_terminal(listed, "diary");
  EXPECT_EQ(listed.out, "1  Fri 15-01-1988  09:30  " + kHostileEntryShown + "\n");
  // JSON escapes them as it always did.
  const CommandResult json = tm({"--json", "diary"});
  EXPECT_NE(json.out.find("\"a\\u001b]0;PWNED\\u0007\\u001b[2Jb\\u0001\\u0008\\u007fc\u00A2\""),
            std::string::npos)
      << json.out;

  // The store and the PC files keep the bytes: TRANSMIT writes the same file.
  EXPECT_NE(read_file(diary_).find(kHostileEntry), std::string::npos);
  const CommandResult sent = spawned({"transmit", "D2.TXT"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  expect_safe_for_a_terminal(sent, "transmit");
  EXPECT_EQ(read_file(pc("D.TXT")), kHostileDiary);
  EXPECT_EQ(read_file(pc("D2.TXT")), kHostileDiary);
}

TEST_F(TerminalOutput, TheSavedPathOfKestoTxtIsShownVisibly) {
  const std::string defaults = "DIARY\r\nC:\\\x1b]0;PWNED\x07\x1b[2J\\D.TXT\r\n";
  write_file(pc("KESTO.TXT"), defaults);
  const CommandResult shown = spawned({"defaults"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  expect_safe_for_a_terminal(shown, "defaults");
  EXPECT_EQ(shown.out,
            "Handheld name: DIARY\nPC path:       C:/\\x1b]0;PWNED\\x07\\x1b[2J/D.TXT\n");
  const CommandResult json = spawned({"--json", "defaults"});
  EXPECT_NE(json.out.find("\"path\": \"C:/\\u001b]0;PWNED\\u0007\\u001b[2J/D.TXT\""),
            std::string::npos)
      << json.out;
  EXPECT_EQ(read_file(pc("KESTO.TXT")), defaults);
}

// fake_kesto's escapes mode puts escape sequences, CR, tab, DEL and
// backspaces in its menu block, progress texts, status screen, saved
// defaults and abort words.
TEST_F(TerminalOutput, EveryTextOfAServerIsShownVisibly) {
  const Bytes block = block_of({Entry{88, 0, 14, 9, 30, 0, "Staff meeting"}});
  const std::string store(block.begin(), block.end());
  write_file(diary_, store);
  const struct {
    std::vector<std::string> args;
    std::string keys;
    int status;
    const char* shown;  // a piece of what the terminal shows
  } cases[] = {
      {{"menu"}, "", 0, "Texts: PC MEMORY FULL | \\x1b]0;PWNED\\x07\\x1b[2J\\x0d |"},
      {{"transmit", "OUT.TXT"}, "", 0, "\\x1b[5mBLINK\\x7f\\x08\\x08\\x08\\x08\\x08\\x08"},
      {{"transmit", "OUT.TXT"}, "", 0, "\\x1b]0;PWNED\\x07\\x1b[2J\\x0dSending...\n"},
      // An abort in the words of the server's block where the session took
      // it (the menus); a command that shows no menu never asks for it, and
      // says an abort in the words every server sends.
      {{}, "3\n1\nX.TXT\n \n", 1, "the server aborted the request: \\x1b[2J (abort code -67)"},
      {{"receive", "X.TXT"}, "", 1, "the server aborted the request: FILE (abort code -67)"},
      {{"defaults"}, "", 0, "Handheld name: \\x1b]0;N\\x07\nPC path:       C:\\\\x1b[2J\\D.TXT"},
      // Interactive: TRANSMIT a text file to the path offered, a key, QUIT.
      {{}, "2\n1\n\n 5", 0, "PC file [C:\\\\x1b[2J\\D.TXT]: \\x1b]0;PWNED"},
      {{}, "5", 0, "  1 \\x1b[31m\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "interactive " + c.keys : c.args[0];
    const CommandResult r = with_hostile_server(c.args, c.keys);
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    expect_safe_for_a_terminal(r, what.c_str());
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos)
        << what << ": " << c.shown << " is not in\n"
        << r.out << r.err;
    EXPECT_EQ(read_file(diary_), store) << what;
  }
}

// A name from the handheld quoted in the server's console warning, next to
// the warnings log, whose console lines and KESTO.LOG keep their form.
TEST(ServerConsoleOutput, ANameFromTheHandheldIsShownVisiblyAndTheLogKeepsItsBytes) {
  ServerOptions options;
  options.faults = "link=1:EPERM,rename=1:EACCES";  // no backup can be made: a warning
  ServerRun run(options);
  const std::string name = "\x1b]0;PWNED\x07\x1b[2J.TXT";
  write_file(run.path(name), "old\r\n");
  const TransferOutcome sent =
      transmit(run, FILE_KIND_TEXT, name, block_of({Entry{90, 0, 0, 9, 0, 0, "New"}}));
  EXPECT_EQ(sent.status.bytes, status_ok("TRANSMIT OK"));
  run.send_empty();
  // A diary line without a date, holding an escape sequence: one error.
  write_file(run.path("BAD.TXT"), "  09:30 a\x1b[2Jb\r\n");
  const TransferOutcome received = receive(run, FILE_KIND_TEXT, "BAD.TXT");
  EXPECT_EQ(received.status.code, LINK_ABORTED);
  EXPECT_EQ(run.wait_exit(), 1);

  EXPECT_EQ(read_file(run.path(name)), "01-01-90 Mon\r\n  09:00 New\r\n");
  EXPECT_EQ(read_file(run.path("KESTO.LOG")),
            "  09:30 a.[2Jb\r\n*** ERROR *** No date for this entry\r\n");
  EXPECT_EQ(run.out(), "\n  09:30 a.[2Jb\n*** ERROR ***  No date for this entry\n");
  EXPECT_EQ(run.err(), "kesto: no backup of " + run.dir() +
                           "/\\x1b]0;PWNED\\x07\\x1b[2J.TXT (Permission denied); it is replaced "
                           "all the same\n");
  EXPECT_EQ(terminal_commands_in(run.out() + run.err()), "");
}

// A SUMMARY with an escape sequence, a C1 control (CSI in UTF-8), a
// right-to-left override and a byte that is no UTF-8, imported where an
// entry of the PC file with an escape sequence waits at the same time: both
// texts are quoted in the reports.
TEST_F(TerminalOutput, CalendarSummariesInReportsAreShownVisibly) {
  const std::string calendar =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
      "DTSTAMP:19880101T000000Z\r\nDTSTART:19880115T093000\r\n"
      "SUMMARY:x\x1b]0;PWNED\x07\x1b[2Jy\xc2\x9b"
      "2Jz\xe2\x80\xae"
      "dlrow\xff"
      "e and more text\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  write_file(root_ + "/in.ics", calendar);
  const std::string summary_shown =
      "\"x\\x1b]0;PWNED\\x07\\x1b[2Jy\\u009b2Jz\\u202edlrow\\xffe and more text\"";
  const std::string existing =
      "15-01-88 Fri\r\n  09:30 " + kHostileEntry + " and a long text besides\r\n";
  write_file(pc("D.TXT"), existing);

  const CommandResult imported = ical({"import", root_ + "/in.ics", "-o", pc("D.TXT")});
  EXPECT_EQ(imported.status, 1) << imported.err;
  expect_safe_for_a_terminal(imported, "kesto-ical import");
  EXPECT_NE(imported.err.find("kesto-ical: " + summary_shown + ": "), std::string::npos)
      << imported.err;
  EXPECT_NE(imported.err.find("joined with \"" + kHostileEntryShown), std::string::npos)
      << imported.err;
  EXPECT_EQ(read_file(root_ + "/in.ics"), calendar);
  // The PC file holds the joined text, cut to 64 bytes, each character
  // that code page 437 lacks as "?".
  EXPECT_EQ(read_file(pc("D.TXT")), "15-01-88 Fri\r\n  09:30 " + kHostileEntry +
                                        " and a long text besides+x?]0;PWNED??[2Jy?2\r\n");

  const CommandResult into_store = tm({"diary", "import", root_ + "/in.ics"});
  EXPECT_EQ(into_store.status, 1) << into_store.err;
  expect_safe_for_a_terminal(into_store, "tallymate diary import");
  EXPECT_NE(into_store.err.find("tallymate: " + summary_shown + ": "), std::string::npos)
      << into_store.err;
  EXPECT_EQ(tm({"diary"}).out,
            "1  Fri 15-01-1988  09:30  x?]0;PWNED??[2Jy?2Jz?dlrow?e and more "
            "text\n");
}

// The same calendar's reports as JSON: valid UTF-8 and safe for a terminal,
// the controls and the override as JSON escapes, the byte that is no UTF-8
// as the replacement character.
TEST_F(TerminalOutput, CalendarSummariesInJsonAreValidUtf8) {
  write_file(root_ + "/in.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
             "DTSTAMP:19880101T000000Z\r\nDTSTART:19880115T093000\r\n"
             "SUMMARY:x\x1b]0;PWNED\x07\x1b[2Jy\xc2\x9b"
             "2Jz\xe2\x80\xae"
             "dlrow\xff"
             "e and more text\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n");
  const CommandResult imported = tm({"--json", "diary", "import", root_ + "/in.ics"});
  EXPECT_EQ(imported.status, 1) << imported.err;
  expect_safe_for_a_terminal(imported, "tallymate --json diary import");
  EXPECT_NE(imported.out.find("{\"event\": \"x\\u001b]0;PWNED\\u0007\\u001b[2Jy\\u009b2Jz"
                              "\\u202edlrow\\ufffde and more text\", \"reason\": "),
            std::string::npos)
      << imported.out;
}

}  // namespace
}  // namespace kesto::testing
