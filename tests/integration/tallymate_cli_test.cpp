// tallymate's own side, without a server: options and help, exit statuses,
// and the diary commands on the store file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// Runs the built tallymate binary as a separate process for each call, so all that one call leaves
// for the next is on disk, chiefly the store at diary_. Tests check the exit status, the exact
// text on stdout and stderr, and often the bytes of the store before and after. Each test gets its
// own temporary directory and an environment it may change before a call. No server is started
// here: commands that need a link are expected to fail, and how they fail shows how far they got.
class TallymateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("tallymate-cli");
    // Only the path is set. The store does not exist until a command or a test writes it, so a
    // first `diary` also covers a missing file.
    diary_ = root_ + "/diary";
    env_ = clean_environment(root_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CommandResult tm(std::vector<std::string> args, bool with_diary = true) {
    // The option goes in front of the command because it belongs to the whole program, not to a
    // subcommand. With with_diary false tallymate has to find its default store from env_.
    if (with_diary) args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }

  std::string root_, diary_;
  std::map<std::string, std::string> env_;
};

TEST_F(TallymateCli, HelpDescribesEveryCommandAndTheExitStatuses) {
  const CommandResult help = tm({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"diary",
                           "menu",
                           "transmit",
                           "receive",
                           "merge",
                           "check",
                           "defaults",
                           "set-name",
                           "set-path",
                           "session",
                           "diary export",
                           "diary import",
                           "--spawn",
                           "--pc-dir",
                           "--link",
                           "--lang",
                           "--timeout",
                           "--diary",
                           "--sidekick",
                           "--json",
                           "--quiet",
                           "--version",
                           "Exit status: 0 success; 1 the server refused or aborted",
                           "3 the link failed or timed out"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const CommandResult merge = tm({"merge", "--help"});
  EXPECT_EQ(merge.status, 0);
  EXPECT_NE(merge.out.find("PCFILE"), std::string::npos) << merge.out;
  EXPECT_NE(merge.out.find("handheld, pc or both"), std::string::npos) << merge.out;
  const CommandResult add = tm({"diary", "add", "--help"});
  EXPECT_NE(add.out.find("--alarm"), std::string::npos) << add.out;
  const CommandResult version = tm({"--version"});
  EXPECT_EQ(version.status, 0);
  // KESTO_VERSION_TEXT has to be a string literal, as it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "tallymate " KESTO_VERSION_TEXT "\n");
}

// The help speaks of values and arguments, not of CLI11's types and checks.
TEST_F(TallymateCli, HelpShowsNoMarksOfTheParser) {
  const std::vector<std::vector<std::string>> helps = {{"--help"},
                                                       {"diary", "--help"},
                                                       {"diary", "add", "--help"},
                                                       {"merge", "--help"},
                                                       {"session", "--help"},
                                                       {"diary", "export", "--help"},
                                                       {"set-path", "--help"}};
  for (const auto& args : helps) {
    const CommandResult help = tm(args);
    EXPECT_EQ(help.status, 0) << args[0];
    // These are pieces of the parser's own help format, such as type names, range checks and
    // option relations. Any of them in the output means that a help page fell back to the parser's
    // wording.
    for (const char* mark : {"REQUIRED", "TEXT TEXT", "DIR:DIR", ":INT", "=30",
                             "Excludes:", "Needs:", "[1 - 3600]", "IsMember"}) {
      EXPECT_EQ(help.out.find(mark), std::string::npos) << mark << " in\n" << help.out;
    }
  }
  // The space after DIR matters: a help that still printed "DIR:DIR" would not match.
  EXPECT_NE(tm({"--help"}).out.find("--pc-dir DIR "), std::string::npos);
  EXPECT_NE(tm({"diary", "add", "--help"}).out.find("  TEXT   "), std::string::npos);
  // The program's own name and the way out of the command line's help.
  EXPECT_EQ(tm({"diary", "add", "--help"}).out.find("Without a command"), std::string::npos);
}

TEST_F(TallymateCli, BadUsageExitsWith2) {
  // The cases cover an unknown command, missing arguments, values that are refused, and --spawn
  // together with --link. All must give 2, not the 3 of a failed link, so they are refused before
  // any link is tried.
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {"transmit"},
      {"merge", "X.TXT", "--to", "nowhere"},
      {"--lang", "klingon", "menu"},
      {"--timeout", "0", "menu"},
      {"--spawn", "--link", "fd:3", "menu"},
      {"--pc-dir", "/nonexistent", "--spawn", "menu"},
      {"diary", "remove"},
  };
  for (const auto& args : cases) {
    const CommandResult r = tm(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
    // The parser's messages carry the program's name like all the others.
    EXPECT_EQ(r.err.rfind("tallymate: ", 0), 0u) << r.err;
  }
  // One message is compared whole, so that the hint on the second line and the line ends are held
  // too.
  EXPECT_EQ(tm({"frobnicate"}).err,
            "tallymate: The following argument was not expected: frobnicate\n"
            "Run 'tallymate --help' for more information.\n");
}

// --lang and --to take their names (--lang in any case, and the language
// byte itself); anything else is refused with the names it may be.
TEST_F(TallymateCli, LanguageAndDestinationTakeTheirNames) {
  // A value that is taken cannot be seen directly without a server, so those cases add the link
  // "nonsense": status 3 shows that parsing passed, where a refused value stops at 2. --lang takes
  // FRENCH and 2, while --to refuses both PC and 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // its start
  } cases[] = {
      {{"--lang", "klingon", "menu"},
       2,
       "tallymate: --lang: klingon is not english, french or german\n"},
      {{"--lang", "7", "menu"}, 2, "tallymate: --lang: 7 is not english, french or german\n"},
      {{"merge", "X.TXT", "--to", "nowhere"},
       2,
       "tallymate: --to: nowhere is not handheld, pc or both\n"},
      {{"merge", "X.TXT", "--to", "PC"}, 2, "tallymate: --to: PC is not handheld, pc or both\n"},
      {{"merge", "X.TXT", "--to", "1"}, 2, "tallymate: --to: 1 is not handheld, pc or both\n"},
      // Taken: the link is what fails then.
      {{"--lang", "FRENCH", "--link", "nonsense", "menu"}, 3, "tallymate: the link nonsense"},
      {{"--lang", "2", "--link", "nonsense", "menu"}, 3, "tallymate: the link nonsense"},
      {{"--link", "nonsense", "merge", "X.TXT", "--to", "pc"}, 3, "tallymate: the link nonsense"},
  };
  for (const auto& c : cases) {
    const CommandResult r = tm(c.args);
    // The label is args[1], so each case needs at least two arguments.
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    // rfind with position 0 can match only at the start, which makes this a prefix test; an empty
    // c.err would pass with any output.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

// Every JSON object a command prints says its exit status.
TEST_F(TallymateCli, EveryJsonObjectHasTheExitStatus) {
  // The order counts, since the commands share one store. The first remove finds the entry just
  // added, the second runs after the clear and has nothing to remove, and 09:15 is off the half
  // hour. So both successes and failures are checked for their exit field.
  const std::vector<std::vector<std::string>> commands = {
      {"diary", "add", "15-01-88", "09:30", "Staff meeting"},
      {"diary", "check"},
      {"diary", "remove", "1"},
      {"diary", "clear"},
      {"diary", "remove", "1"},
      {"diary", "add", "15-01-88", "09:15", "x"}};
  for (const auto& args : commands) {
    std::vector<std::string> json = {"--json"};
    json.insert(json.end(), args.begin(), args.end());
    const CommandResult r = tm(json);
    // This must be an ASSERT: front() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty()) << args[1];
    EXPECT_EQ(r.out.front(), '{') << r.out;
    // The expected number is the status the process really returned, and the closing brace and
    // line end in the pattern make "exit" the last field.
    EXPECT_NE(r.out.find(", \"exit\": " + std::to_string(r.status) + "}\n"), std::string::npos)
        << r.out;
  }
}

// No server where tallymate looks by default: it says what to do.
TEST_F(TallymateCli, NoServerAtTheDefaultSaysHowToStartOne) {
  // Points the default socket into the empty test directory, so that a kesto running on the
  // developer's machine is not reached.
  env_["XDG_RUNTIME_DIR"] = root_;
  const CommandResult r = tm({"transmit", "DIARY.TXT"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "tallymate: no server at unix:" + root_ +
                       "/kesto.sock: start one with `kesto`, `systemctl --user start "
                       "kesto.socket`, or use `--spawn`\n");
}

TEST_F(TallymateCli, NoServerAtANamedLinkSaysHowToStartOne) {
  const std::string link = "unix:" + root_ + "/k.sock";
  const CommandResult r = tm({"--link", link, "defaults"});
  EXPECT_EQ(r.status, 3);
  // For a named link the advice changes: the server has to be started on that same link, so the
  // message repeats it in KSLINK.
  EXPECT_EQ(r.err, "tallymate: no server at " + link + ": start one with `KSLINK=" + link +
                       " kesto`, or use `--spawn`\n");
}

// The lines of a session are all checked before anything runs: a wrong one
// is named with its place, and no link is opened.
TEST_F(TallymateCli, ASessionWithAWrongLineRunsNothing) {
  // The store needs an entry, or a `diary clear` that ran by mistake would go unnoticed.
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:30", "Staff meeting"}).status, 0);
  const std::string before = read_file(diary_);
  write_file(root_ + "/commands", "# a sync\n\ndiary clear\ntransmit 'A B.TXT\n");
  // input is what the session reads on stdin, and error is the start of the message after
  // "tallymate: ". Places are named by file, by "-" for stdin or by "-c", where the number counts
  // the -c options.
  struct Case {
    std::vector<std::string> args;
    std::string input, error;
  };
  const Case cases[] = {
      {{"session", root_ + "/commands"}, "", root_ + "/commands:4: a ' is left open"},
      {{"session"}, "diary clear\n  bogus X\n", "-:2: 'bogus' is not a command"},
      {{"session", "-"}, "diary clear\ntransmit A B\n", "-:2: 'B' is not a word of transmit"},
      {{"session", "-c", "diary clear", "-c", "--sidekick"}, "", "-c:2: no command on the line"},
      {{"session", "-c", "diary clear", "-c", "session x"}, "", "-c:2: 'session' is not a command"},
      {{"session", "-c", "diary clear", "-c", "--link unix:x defaults"},
       "",
       "-c:2: '--link' is no option of a line: the options of the whole session go before "
       "`session`"},
      {{"session", "-c", "diary clear", "-c", "merge X --to nowhere"}, "", "-c:2: --to: nowhere"},
      {{"session", root_ + "/missing"}, "", root_ + "/missing: cannot be read"},
  };
  for (const Case& c : cases) {
    // Calls run_program directly because tm always passes an empty stdin. The link "nonsense"
    // would end in status 3 if it were opened, so status 2 below shows that checking came first.
    const CommandResult r = run_program(
        TALLYMATE_BINARY,
        [&] {
          std::vector<std::string> args = {"--diary", diary_, "--link", "nonsense"};
          args.insert(args.end(), c.args.begin(), c.args.end());
          return args;
        }(),
        env_, c.input, root_);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err.rfind("tallymate: " + c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_EQ(read_file(diary_), before) << c.error;
  }
}

TEST_F(TallymateCli, ALinkThatCannotBeOpenedExitsWith3) {
  const CommandResult r = tm({"--link", "nonsense", "menu"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "tallymate: the link nonsense could not be opened: not a link; use fd:N, unix:PATH, "
            "tcp:PORT, tcp:HOST:PORT, serial:DEVICE or serial:DEVICE@BAUD (link error -65)\n");
  // 99999 is a number but lies above 65535, so the message names the port instead of listing the
  // link forms.
  const CommandResult port = tm({"--link", "tcp:99999", "menu"});
  EXPECT_EQ(port.status, 3);
  EXPECT_EQ(port.err,
            "tallymate: the link tcp:99999 could not be opened: the port \"99999\" is not a number "
            "from 1 to 65535 (link error -65)\n");
  // With --json the failure is also an object on stdout, with the same status as the process.
  const CommandResult json = tm({"--json", "--link", "nonsense", "transmit", "X.TXT"});
  EXPECT_EQ(json.status, 3);
  EXPECT_NE(json.out.find("\"ok\": false"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"exit\": 3"), std::string::npos) << json.out;
}

TEST_F(TallymateCli, DiaryAddListRemoveClear) {
  EXPECT_EQ(tm({"diary"}).out, "The diary is empty.\n");
  // The entries are added out of order, in three ways of writing a date. Numbers follow date and
  // time, not the order of adding: the 15th goes in before the 16th and becomes entry 1 of 2.
  EXPECT_EQ(tm({"diary", "add", "16-01-88", "15:00", "Dentist", "--alarm", "15"}).out,
            "Added as entry 1 of 1.\n");
  EXPECT_EQ(tm({"diary", "add", "1988-01-15", "09:30", "Staff meeting"}).out,
            "Added as entry 1 of 2.\n");
  EXPECT_EQ(tm({"diary", "add", "15/1/88", "12:00", "\u00dcber caf\u00e9", "--alarm", "0"}).out,
            "Added as entry 2 of 3.\n");
  const std::string diary = read_file(diary_);
  // In the store, months and days count from 0, so 15 January is {88, 0, 14}. The alarm byte is 0
  // for none, otherwise the minutes early plus one: --alarm 0 gives 1 and --alarm 15 gives 16.
  // Text is held in code page 437, which is why the two accented letters are single bytes.
  EXPECT_EQ(entries_of(Bytes(diary.begin(), diary.end())),
            (std::vector<Entry>{{88, 0, 14, 9, 30, 0, "Staff meeting"},
                                {88, 0, 14, 12, 0, 1,
                                 "\x9A"
                                 "ber caf\x82"},
                                {88, 0, 15, 15, 0, 16, "Dentist"}}));
  EXPECT_EQ(tm({"diary"}).out,
            "1  Fri 15-01-1988  09:30  Staff meeting\n"
            "2  Fri 15-01-1988  12:00  \u00dcber caf\u00e9  [alarm]\n"
            "3  Sat 16-01-1988  15:00  Dentist  [alarm 15 min early]\n");
  // JSON keeps the two cases apart that are easily confused: null is no alarm, 0 is an alarm at
  // the time itself.
  EXPECT_EQ(tm({"--json", "diary"}).out,
            "[\n"
            " {\"date\": \"1988-01-15\", \"time\": \"09:30\", \"alarm\": null, \"text\": \"Staff "
            "meeting\"},\n"
            " {\"date\": \"1988-01-15\", \"time\": \"12:00\", \"alarm\": 0, \"text\": \"\u00dcber "
            "caf\u00e9\"},\n"
            " {\"date\": \"1988-01-16\", \"time\": \"15:00\", \"alarm\": 15, \"text\": "
            "\"Dentist\"}\n"
            "]\n");
  // Removing an entry renumbers those after it, so Dentist moves from 3 to 2 in the next listing.
  EXPECT_EQ(tm({"diary", "remove", "2"}).out, "Removed entry 2; 2 left.\n");
  EXPECT_EQ(tm({"diary"}).out,
            "1  Fri 15-01-1988  09:30  Staff meeting\n"
            "2  Sat 16-01-1988  15:00  Dentist  [alarm 15 min early]\n");
  EXPECT_EQ(tm({"diary", "clear"}).out, "The diary is empty now.\n");
  // An empty diary is a single zero byte, not an empty file. The count constructor is needed
  // because a string made from the literal "\0" would have no characters.
  EXPECT_EQ(read_file(diary_), std::string(1, '\0'));
  // Nothing but the store may remain, such as a temporary file from rewriting it.
  EXPECT_EQ(directory_names(root_), std::vector<std::string>{"diary"});
}

TEST_F(TallymateCli, BadInputChangesNothing) {
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:30", "Staff meeting"}).status, 0);
  const std::string before = read_file(diary_);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Most cases sit just past a limit: 65 characters where 64 are allowed, 60 minutes where 59 are.
  // The year 00 means 1900, which was no leap year, so 29 February is refused. The euro sign has
  // no place in code page 437.
  const Case cases[] = {
      {{"diary", "add", "31-12-1899", "09:30", "x"}, "the year 1899 lies outside 1900-1999"},
      {{"diary", "add", "2000-01-01", "09:30", "x"}, "the year 2000 lies outside 1900-1999"},
      {{"diary", "add", "29-02-00", "09:30", "x"}, "there is no day 29 in month 2 of 1900"},
      {{"diary", "add", "15-01-88", "09:15", "x"}, "is off the half hour"},
      {{"diary", "add", "15-01-88", "10:00", std::string(65, 'x')}, "at most 64"},
      {{"diary", "add", "15-01-88", "10:00", "5 \u20ac"}, "code page 437"},
      {{"diary", "add", "15-01-88", "10:00", "x", "--alarm", "60"}, "0 to 59 minutes early"},
      {{"diary", "add", "15-01-88", "09:30", "again"}, "already has an entry at 1988-01-15 09:30"},
      {{"diary", "remove", "0"}, "there is no entry 0 (the diary holds 1)"},
      {{"diary", "remove", "2"}, "there is no entry 2 (the diary holds 1)"},
  };
  for (const Case& c : cases) {
    const CommandResult r = tm(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(diary_), before) << c.message;
  }
}

// A store that does not hold a well-formed block, or holds an entry outside
// the diary's ranges, is refused by every command that reads it, with the
// way out in the message, and left as it is.
TEST_F(TallymateCli, ADamagedStoreIsRefusedWithTheWayOut) {
  struct Case {
    const char* what;
    std::string store;
    const char* why;
  };
  // An entry is a length byte for the text, then year, month, day, hour, minute and alarm bytes,
  // then the text; a zero length ends the block. Sizes are given because the bytes contain zeros,
  // which would cut a plain literal short: two entries with one letter each take 8 + 8 + 1 = 17
  // bytes. Day byte 30 is the 31st, which some months have, but month byte 3 is April.
  const Case cases[] = {
      {"cut short", std::string("\x09broken", 7), "entry 1 runs past the end"},
      {"every field at 255", std::string("\x03\xff\xff\xff\xff\xff\xfeone\0", 11),
       "entry 1 has year byte 255"},
      {"month 200", std::string("\x01\x58\x00\x00\x09\x00\x00x\x01\x58\xc8\x00\x09\x00\x00y\0", 17),
       "entry 2 has month byte 200"},
      {"hour 99", std::string("\x01\x58\x00\x00\x63\x00\x00x\0", 9), "entry 1 has hour byte 99"},
      {"31 April", std::string("\x01\x58\x03\x1e\x09\x00\x00x\0", 9), "entry 1 has day byte 30"},
      {"alarm 254", std::string("\x01\x58\x00\x00\x09\x1e\xfex\0", 9),
       "entry 1 has alarm byte 254"},
  };
  for (const Case& c : cases) {
    write_file(diary_, c.store);
    // The first element spells out its type because the loop takes the element type of the list
    // from it; nested braces alone give the compiler nothing to deduce.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"diary"},
                                                 {"diary", "add", "15-01-88", "09:30", "x"},
                                                 {"diary", "remove", "1"},
                                                 {"diary", "export", root_ + "/out.ics"},
                                                 {"--link", "nonsense", "transmit", "X.TXT"},
                                                 {"--link", "nonsense", "receive", "X.TXT"},
                                                 {"--link", "nonsense", "merge", "X.TXT"}}) {
      const CommandResult r = tm(args);
      // For transmit, receive and merge, 2 instead of 3 shows that the store is read and refused
      // before the link is opened.
      EXPECT_EQ(r.status, 2) << c.what << ": " << args[0] << " " << args.back();
      EXPECT_NE(r.err.find("is damaged (" + std::string(c.why)), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("`tallymate diary clear` starts an empty diary"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(read_file(diary_), c.store) << c.what;
    // Also shows that the refused export left no out.ics behind.
    EXPECT_EQ(directory_names(root_), std::vector<std::string>{"diary"}) << c.what;
  }
}

// diary check names the first bad entry; diary clear keeps the damaged file
// beside the store, never over an earlier copy, and starts an empty diary.
TEST_F(TallymateCli, DiaryCheckNamesTheBadEntryAndClearKeepsTheDamagedFile) {
  // Two entries of 8 bytes and the end byte. The first is sound, so the check has to go on to the
  // second, whose minute byte 0x0f is 15.
  const std::string bad("\x01\x58\x00\x00\x09\x00\x00x\x01\x58\x00\x00\x09\x0f\x00y\0", 17);
  write_file(diary_, bad);
  const CommandResult check = tm({"diary", "check"});
  EXPECT_EQ(check.status, 2);
  EXPECT_NE(check.err.find("is damaged: entry 2 has minute byte 15 (allowed: 0 or 30)"),
            std::string::npos)
      << check.err;
  // The JSON form gives the entry number and the field apart from the sentence, so a script need
  // not parse the message.
  EXPECT_EQ(tm({"--json", "diary", "check"}).out,
            "{\"command\": \"diary check\", \"ok\": false, \"entry\": 2, \"field\": \"minute\", "
            "\"error\": \"entry 2 has minute byte 15 (allowed: 0 or 30)\", \"exit\": 2}\n");

  const CommandResult clear = tm({"diary", "clear"});
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(clear.out,
            "The damaged diary (entry 2 has minute byte 15 (allowed: 0 or 30)) is kept as " +
                diary_ + ".damaged.\nThe diary is empty now.\n");
  // The copy must hold the damaged bytes unchanged, as the store itself is overwritten by the
  // clear.
  EXPECT_EQ(read_file(diary_ + ".damaged"), bad);
  EXPECT_EQ(read_file(diary_), std::string(1, '\0'));
  EXPECT_EQ(tm({"diary", "check"}).out, "The diary is sound: 0 entries.\n");

  // One byte that promises a text with nothing after it: a second kind of damage, and different
  // bytes, so the two copies can be told apart. The name .damaged is taken by now, so this copy
  // becomes .damaged.2.
  write_file(diary_, "\x05");
  const CommandResult again = tm({"--json", "diary", "clear"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("\"damaged_copy\": \"" + diary_ + ".damaged.2\""), std::string::npos)
      << again.out;
  EXPECT_EQ(read_file(diary_ + ".damaged"), bad);
  EXPECT_EQ(read_file(diary_ + ".damaged.2"), "\x05");
  // A sound diary is cleared without a copy.
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:30", "x"}).status, 0);
  EXPECT_EQ(tm({"diary", "clear"}).out, "The diary is empty now.\n");
  // Still two copies after the third clear, as that store was sound.
  EXPECT_EQ(directory_names(root_),
            (std::vector<std::string>{"diary", "diary.damaged", "diary.damaged.2"}));
}

TEST_F(TallymateCli, TheDefaultStoreLivesUnderXdgDataHomeElseHome) {
  // The directory does not exist yet, so the command has to create the whole path to its store.
  env_["XDG_DATA_HOME"] = root_ + "/data";
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:30", "x"}, false).status, 0);
  EXPECT_TRUE(file_exists(root_ + "/data/tallymate/diary"));
  env_.erase("XDG_DATA_HOME");
  // The same date and time as before succeeds only because this is another store; in the first one
  // it would be refused as already taken.
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:30", "y"}, false).status, 0);
  EXPECT_TRUE(file_exists(root_ + "/.local/share/tallymate/diary"));
}

}  // namespace
}  // namespace kesto::testing
