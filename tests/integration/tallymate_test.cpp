// The tallymate binary end to end: every command against the real server,
// over a socket pair (--spawn) and over a Unix socket, in the languages
// whose texts differ; every abort the server sends; a server killed during a
// transfer and one that stops answering; the interactive mode through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

enum class Via { spawn, socket };

struct Server {
  std::string binary = KESTO_BINARY;
  std::string argument;  // the fault list of kesto_fault, the mode of fake_kesto
};

Server fault_server(const std::string& faults) {
  return {KESTO_FAULT_BINARY, faults};
}
Server fake_server(const std::string& mode) {
  return {FAKE_KESTO_BINARY, mode};
}

// Two entries on the 15th of January 1988 and one on the 16th, with an
// alarm at the time, one 15 minutes early and a text beyond ASCII (é is 0x82
// in code page 437).
const std::vector<Entry> kDiary = {{88, 0, 14, 9, 30, 0, "Staff meeting"},
                                   {88, 0, 14, 12, 0, 1, "Budget review"},
                                   {88, 0, 15, 15, 0, 16, "Dentist caf\x82"}};
const std::string kDiaryFile =
    "15-01-88 Fri\r\n"
    "  09:30 Staff meeting\r\n"
    "  12:00 Budget review(A)\r\n"
    "16-01-88 Sat\r\n"
    "  15:00 Dentist caf\x82(A)15\r\n";

class Tallymate : public ::testing::TestWithParam<Via> {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("tallymate");
    pc_ = root_ + "/pc";
    diary_ = root_ + "/diary";
    std::filesystem::create_directory(pc_);
    env_ = clean_environment(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // tallymate on its own (no server), with --diary.
  CommandResult tm(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, input, root_);
  }

  // tallymate with a server of the test's transport; the server's own exit
  // status is checked where the test can see it (over a socket).
  CommandResult request(std::vector<std::string> args, const Server& server = {},
                        int server_status = 0, const std::string& input = "") {
    args.insert(args.begin(), {"--diary", diary_, "--timeout", "20"});
    if (GetParam() == Via::spawn) {
      args.insert(args.begin(), {"--spawn", "--pc-dir", pc_});
      return run_program(client_beside(server), args, env_, input, root_);
    }
    const std::string socket = root_ + "/s.sock";
    SocketServer running(server.binary, server.argument, pc_, socket, env_);
    args.insert(args.begin(), {"--link", "unix:" + socket});
    CommandResult result = run_program(TALLYMATE_BINARY, args, env_, input, root_);
    EXPECT_EQ(running.wait(), server_status) << "the server's exit status";
    return result;
  }

  // The tallymate to run so that --spawn finds this server beside it: the
  // built one for kesto itself, else a link to it in a directory of its own
  // with a kesto script that runs the server wanted.
  std::string client_beside(const Server& server) {
    if (server.binary == KESTO_BINARY && server.argument.empty()) return TALLYMATE_BINARY;
    const std::string bin = root_ + "/bin";
    std::filesystem::create_directories(bin);
    if (!file_exists(bin + "/tallymate")) {
      std::error_code ec;
      std::filesystem::create_hard_link(TALLYMATE_BINARY, bin + "/tallymate", ec);
      if (ec) std::filesystem::copy_file(TALLYMATE_BINARY, bin + "/tallymate");
    }
    write_file(bin + "/kesto",
               "#!/bin/sh\nexec '" + server.binary + "' '" + server.argument + "'\n");
    chmod((bin + "/kesto").c_str(), 0700);
    return bin + "/tallymate";
  }

  void write_diary(const std::vector<Entry>& entries) {
    write_file(diary_, bytes(make_block(entries)));
  }
  std::string diary_bytes() { return read_file(diary_); }
  std::vector<Entry> diary_entries() {
    const std::string s = read_file(diary_);
    return entries_of(Bytes(s.begin(), s.end()));
  }
  std::string pc(const std::string& name) { return pc_ + "/" + name; }
  static std::string bytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

  std::string root_, pc_, diary_;
  std::map<std::string, std::string> env_;
};

void PrintTo(Via via, std::ostream* os) {
  *os << (via == Via::spawn ? "--spawn" : "unix socket");
}

INSTANTIATE_TEST_SUITE_P(Transports, Tallymate, ::testing::Values(Via::spawn, Via::socket),
                         [](const auto& param_info) {
                           return param_info.param == Via::spawn ? "spawn" : "unix_socket";
                         });

const std::string kTransmitOk =
    "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2510\n"
    "\u2502TRANSMIT OK     \u2502\n"
    "\u2502press space key \u2502\n"
    "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2518\n";

TEST_P(Tallymate, TransmitsTheDiaryToATextFileAndReceivesItBack) {
  for (const auto& [date, time, text, alarm] :
       {std::tuple{"15-01-88", "09:30", "Staff meeting", ""},
        std::tuple{"1988-01-15", "12:00", "Budget review", "0"},
        std::tuple{"16-1-1988", "15.00", "Dentist caf\u00e9", "15"}}) {
    std::vector<std::string> args{"diary", "add", date, time, text};
    if (*alarm) args.insert(args.end(), {"--alarm", alarm});
    ASSERT_EQ(tm(args).status, 0) << date;
  }
  EXPECT_EQ(diary_bytes(), bytes(make_block(kDiary)));
  write_file(pc("DIARY.TXT"), "old contents\r\n");

  const CommandResult sent = request({"transmit", "DIARY.TXT"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "Sending...\n" + kTransmitOk);
  EXPECT_EQ(read_file(pc("DIARY.TXT")), kDiaryFile);
  EXPECT_EQ(diary_bytes(), bytes(make_block(kDiary)));  // TRANSMIT leaves the diary

  ASSERT_EQ(tm({"diary", "clear"}).status, 0);
  EXPECT_EQ(diary_bytes(), std::string(1, '\0'));
  const CommandResult received = request({"receive", "DIARY.TXT"});
  EXPECT_EQ(received.status, 0) << received.err;
  EXPECT_NE(received.out.find("Receiving...\n"), std::string::npos) << received.out;
  EXPECT_NE(received.out.find("\u2502RECEIVE OK      \u2502"), std::string::npos);
  EXPECT_NE(received.out.find("The diary now holds 3 entries."), std::string::npos);
  EXPECT_EQ(diary_bytes(), bytes(make_block(kDiary)));
  EXPECT_EQ(tm({"diary"}).out,
            "1  Fri 15-01-1988  09:30  Staff meeting\n"
            "2  Fri 15-01-1988  12:00  Budget review  [alarm]\n"
            "3  Sat 16-01-1988  15:00  Dentist caf\u00e9  [alarm 15 min early]\n");
}

TEST_P(Tallymate, SidekickFileRoundTrip) {
  write_diary(kDiary);
  const CommandResult sent = request({"--sidekick", "transmit", "DIARY.DAT"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(file_exists(pc("DIARY.DAT")));
  write_diary({});
  const CommandResult received = request({"--sidekick", "--json", "receive", "DIARY.DAT"});
  ASSERT_EQ(received.status, 0) << received.err;
  EXPECT_NE(received.out.find("\"status\": [\"RECEIVE OK\", \"press space key\"]"),
            std::string::npos)
      << received.out;
  EXPECT_EQ(diary_entries(), kDiary);
}

// Warnings let a request finish; the screen and the JSON count them.
TEST_P(Tallymate, WarningsAreCounted) {
  write_diary({{88, 0, 14, 7, 0, 0, "Too early for Sidekick"},
               {88, 0, 14, 9, 0, 0, "In range"},
               {88, 0, 14, 21, 0, 0, "Too late for Sidekick"}});
  const CommandResult text = request({"--sidekick", "transmit", "W.DAT"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\u25022 WARNING(S)    \u2502"), std::string::npos) << text.out;
  const CommandResult json = request({"--json", "--sidekick", "transmit", "W.DAT"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"status\": [\"2 WARNING(S)\", \"press space key\"], \"warnings\": 2"),
            std::string::npos)
      << json.out;
}

TEST_P(Tallymate, MergeGoesWhereItIsSent) {
  const std::vector<Entry> handheld{{88, 0, 14, 9, 30, 0, "Staff meeting"}};
  const std::string file = "16-01-88 Sat\r\n  15:00 Dentist\r\n";
  const std::vector<Entry> merged{{88, 0, 14, 9, 30, 0, "Staff meeting"},
                                  {88, 0, 15, 15, 0, 0, "Dentist"}};
  const std::string merged_file =
      "15-01-88 Fri\r\n  09:30 Staff meeting\r\n16-01-88 Sat\r\n  15:00 Dentist\r\n";
  struct Case {
    const char* to;
    bool diary_merged, file_merged;
  };
  for (const Case& c :
       {Case{"pc", false, true}, Case{"handheld", true, false}, Case{"both", true, true}}) {
    write_diary(handheld);
    write_file(pc("M.TXT"), file);
    const CommandResult r = request({"--json", "merge", "M.TXT", "--to", c.to});
    EXPECT_EQ(r.status, 0) << c.to << r.err;
    EXPECT_NE(r.out.find("\"status\": [\"MERGE OK\", \"press space key\"]"), std::string::npos)
        << r.out;
    EXPECT_EQ(diary_entries(), c.diary_merged ? merged : handheld) << c.to;
    EXPECT_EQ(read_file(pc("M.TXT")), c.file_merged ? merged_file : file) << c.to;
  }
}

TEST_P(Tallymate, DefaultsAreSavedAndShown) {
  const CommandResult none = request({"defaults"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "Handheld name: (none saved)\nPC path:       (none saved)\n");
  const CommandResult name = request({"set-name", "DIARY"});
  EXPECT_EQ(name.status, 0) << name.err;
  EXPECT_EQ(name.out, "Saving...\n");
  EXPECT_EQ(request({"set-path", "D:/WORK/N.TXT"}).status, 0);
  EXPECT_EQ(read_file(pc("KESTO.TXT")), "DIARY\r\nD:\\WORK\\N.TXT\r\n");
  EXPECT_EQ(request({"defaults"}).out, "Handheld name: DIARY\nPC path:       D:/WORK/N.TXT\n");
  const CommandResult json = request({"--json", "defaults"});
  EXPECT_NE(json.out.find("\"name\": \"DIARY\", \"path\": \"D:/WORK/N.TXT\""), std::string::npos)
      << json.out;
  // A name the server would not give back as saved is refused before any link.
  const CommandResult bad = tm({"set-name", "9LIVES"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("starting with a letter"), std::string::npos) << bad.err;
}

TEST_P(Tallymate, CheckTellsWhetherTheServerCanOpenTheFile) {
  write_file(pc("THERE.TXT"), "");
  const CommandResult there = request({"check", "THERE.TXT"});
  EXPECT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, "THERE.TXT can be opened.\n");
  const CommandResult missing = request({"--json", "check", "MISSING.TXT"}, {}, 1);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("\"abort\": -67, \"abort_text\": \"FILE\""), std::string::npos)
      << missing.out;
}

TEST_P(Tallymate, MenuShowsTheMenuBlockAndTheProgressTexts) {
  const CommandResult text = request({"--lang", "german", "menu"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Group 1:  1 MERGE  2 TRANSMIT  3 RECEIVE  4 DEFAULTS  5 QUIT\n"
            "Group 2:  1 TALLYMATE  2 PC\n"
            "Group 3:  1 CURRENT  2 SAVED\n"
            "Group 4:  1 TALLYMATE  2 PC  3 BOTH\n"
            "Group 5:  1 ZENTA  2 SIDEKICK\n"
            "Texts: PC MEMORY FULL | press space key | PC DISK FULL | SERVER FAILURE | "
            "INVALID DIARY | FILE | Saving...\n"
            "Progress: Merging... | Sending... | Receiving...\n");
  const CommandResult json = request({"--json", "menu"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"progress\": [\"Merging...\", \"Sending...\", \"Receiving...\"], "
                          "\"exit\": 0}\n"),
            std::string::npos)
      << json.out;
}

// French and German differ from English in the status screen's second line.
TEST_P(Tallymate, StatusScreenInTheSessionsLanguage) {
  struct Case {
    std::vector<std::string> language;  // options or environment
    const char* kslang;
    const char* line2;
  };
  const Case cases[] = {{{"--lang", "french"}, nullptr, "pres key d'espac"},
                        {{"--lang", "german"}, nullptr, "pone ein space  "},
                        {{}, "fran\u00e7ais", "pres key d'espac"},
                        {{}, "Deutsch", "pone ein space  "},
                        {{"--lang", "english"}, "german", "press space key "}};
  write_diary(kDiary);
  for (const Case& c : cases) {
    if (c.kslang) env_["KSLANG"] = c.kslang;
    std::vector<std::string> args = c.language;
    args.insert(args.end(), {"transmit", "DIARY.TXT"});
    const CommandResult r = request(args);
    env_.erase("KSLANG");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\u2502" + std::string(c.line2) + "\u2502"), std::string::npos)
        << c.line2 << "\n"
        << r.out;
  }
}

TEST_P(Tallymate, KeepAlivesAreAnsweredOnLongWork) {
  std::vector<Entry> many;
  for (int i = 0; i < 600; ++i) {
    many.push_back(Entry{90, static_cast<std::uint8_t>(i / 48 / 28),
                         static_cast<std::uint8_t>(i / 48 % 28),
                         static_cast<std::uint8_t>(i % 48 / 2),
                         static_cast<std::uint8_t>(i % 2 * 30), 0, std::string(64, 'x')});
  }
  write_diary(many);
  const CommandResult sent = request({"--json", "transmit", "BIG.TXT"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.out.find("\"keep_alives\": 550"), std::string::npos) << sent.out;
  write_diary({});
  const CommandResult received = request({"--json", "receive", "BIG.TXT"});
  EXPECT_EQ(received.status, 0) << received.err;
  // 600 entries of 71 bytes grow the block twice past its first 20000 bytes.
  EXPECT_NE(received.out.find("\"keep_alives\": 2"), std::string::npos) << received.out;
  EXPECT_EQ(diary_entries(), many);
}

// A date as the server writes it in a text diary under a locale reads back
// under that locale as the same day: the date line of a TRANSMIT, typed into
// diary add. Year-first Sweden writes day first (03-04-99).
TEST_P(Tallymate, DiaryAddReadsDatesInTheOrderTheServerWritesThem) {
  for (const char* name : {"C", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "sv_SE.UTF-8"}) {
    const locale_t locale = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) continue;  // not on this machine
    freelocale(locale);
    env_["LC_ALL"] = name;
    write_diary({{99, 3, 2, 9, 30, 0, "x"}});  // 3 April 1999
    ASSERT_EQ(request({"-q", "transmit", "DIARY.TXT"}).status, 0) << name;
    const std::string date = read_file(pc("DIARY.TXT")).substr(0, 8);
    ASSERT_EQ(tm({"diary", "clear"}).status, 0);
    const CommandResult added = tm({"diary", "add", date, "10:00", "y"});
    EXPECT_EQ(added.status, 0) << name << " " << date << ": " << added.err;
    EXPECT_EQ(diary_entries(), (std::vector<Entry>{{99, 3, 2, 10, 0, 0, "y"}}))
        << name << " " << date;
  }
}

// The largest merge there is: a PC file of 8191 one-letter entries fills a
// block of 65529 bytes, so the server grows each of its two blocks three
// times and writes 8141 entries after the 50th; the bound of MERGE is that.
TEST_P(Tallymate, TheLargestMergeNeedsItsWholeKeepAliveBound) {
  std::vector<Entry> most;
  for (int i = 0; i < 8191; ++i) {
    const int day = i / 48;
    most.push_back(Entry{90, static_cast<std::uint8_t>(day / 28),
                         static_cast<std::uint8_t>(day % 28), static_cast<std::uint8_t>(i % 48 / 2),
                         static_cast<std::uint8_t>(i % 2 * 30), 0, "x"});
  }
  write_diary(most);
  ASSERT_EQ(make_block(most).size(), 65529u);
  const CommandResult sent = request({"--json", "transmit", "MOST.TXT"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.out.find("\"keep_alives\": 8141,"), std::string::npos) << sent.out;
  write_diary({});
  const CommandResult merged = request({"--json", "merge", "MOST.TXT", "--to", "both"});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("\"keep_alives\": 8147,"), std::string::npos) << merged.out;
  EXPECT_EQ(diary_entries(), most);
}

// A file abort names the PC file, the server's directory where tallymate
// knows it (its own server's --pc-dir) and the cause: what a look at the
// file shows, and what the server printed.
TEST_P(Tallymate, AFileAbortNamesTheFileTheDirectoryAndTheCause) {
  write_diary(kDiary);
  std::filesystem::create_directory(pc("ADIR"));
  const bool own = GetParam() == Via::spawn;
  const std::string in =
      own ? "in the server's directory " + pc_ + ", " : "in the server's directory, ";
  struct Case {
    std::vector<std::string> args;
    std::string why;    // after "the PC file NAME, in the server's directory..., "
    std::string cause;  // with the server's own directory known
  };
  const Case cases[] = {
      {{"receive", "NOPE.TXT"}, "cannot be opened for reading", ": there is no such file"},
      {{"receive", "adir"}, "cannot be opened for reading", ": it is a directory"},
      {{"--sidekick", "check", "NOPE.DAT"},
       "cannot be opened for reading",
       ": there is no such file"},
      {{"transmit", "ADIR"},
       "cannot be written",
       ": it is a directory; the server says \"File creation error: Access denied\""},
      {{"merge", "NODIR/X.TXT"},
       "cannot be opened for reading",
       ": a directory on its way does not exist"},
  };
  for (const Case& c : cases) {
    const CommandResult r = request(c.args, {}, 1);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string name = c.args[c.args.size() - 1];
    const std::string sentence = "tallymate: the server aborted the request: FILE (abort code " +
                                 std::string(c.why == "cannot be written" ? "-68" : "-67") +
                                 "): the PC file " + name + ", " + in + c.why +
                                 (own ? c.cause : "") + "\n";
    EXPECT_NE(r.err.find(sentence), std::string::npos) << sentence << "\nnot in\n" << r.err;
  }
}

// Several requests over one link session: one handshake, one server (over a
// socket it serves one connection only), the commands from standard input,
// comments and blank lines skipped; a line may name a Sidekick file.
TEST_P(Tallymate, ASessionRunsItsCommandsOverOneLink) {
  write_diary(kDiary);
  const std::string commands =
      "# the diary out and back\n"
      "transmit DIARY.TXT\n"
      "\n"
      "--sidekick transmit DIARY.DAT\n"
      "diary clear\n"
      "  receive DIARY.TXT  \n"
      "set-path 'C:/MY DIARIES'\n"
      "defaults\n";
  const CommandResult r = request({"-q", "session"}, {}, 0, commands);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(pc("DIARY.TXT")), kDiaryFile);
  EXPECT_TRUE(file_exists(pc("DIARY.DAT")));
  EXPECT_EQ(diary_entries(), kDiary);
  EXPECT_NE(r.out.find("PC path:       C:/MY DIARIES"), std::string::npos) << r.out;
  // With --json: one object per command, and one for the session.
  const CommandResult json =
      request({"--json", "session", "-c", "check DIARY.TXT", "-c", "diary check"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("{\"command\": \"check\", \"ok\": true"), std::string::npos);
  EXPECT_NE(json.out.find("{\"command\": \"diary check\", \"ok\": true"), std::string::npos);
  EXPECT_NE(json.out.find("{\"command\": \"session\", \"ok\": true, \"commands\": 2, \"run\": 2, "
                          "\"failed\": null, \"server_end\": null, \"exit\": 0}\n"),
            std::string::npos)
      << json.out;
}

// A request the server aborts ends the server, and the session: what follows
// does not run, and the session's exit status is the request's.
TEST_P(Tallymate, ASessionStopsAtTheFirstFailure) {
  write_diary(kDiary);
  const CommandResult r = request({"--json", "session", "-c", "transmit A.TXT", "-c",
                                   "receive NOPE.TXT", "-c", "transmit B.TXT"},
                                  {}, 1);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(file_exists(pc("A.TXT")));
  EXPECT_FALSE(file_exists(pc("B.TXT")));
  EXPECT_NE(r.out.find("\"commands\": 3, \"run\": 2, \"failed\": \"receive\", \"server_end\": "
                       "null, \"exit\": 1}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("ended with status"), std::string::npos) << r.err;
}

// Every abort the server sends: the menu block's words, the code, exit 1,
// the diary as it was.
TEST_P(Tallymate, AbortsAreShownInTheMenuBlocksWords) {
  struct Case {
    const char* what;
    Server server;
    std::vector<std::string> args;
    int code;
    const char* words;
  };
  const Case cases[] = {
      {"missing file", {}, {"receive", "MISSING.TXT"}, -67, "FILE"},
      {"bad diary", {}, {"receive", "BAD.TXT"}, 10, "INVALID DIARY"},
      {"cannot create", fault_server("create=1:EACCES"), {"transmit", "OUT.TXT"}, -68, "FILE"},
      {"disk full", fault_server("short=1"), {"transmit", "OUT.TXT"}, -70, "PC DISK FULL"},
      {"no memory", fault_server("alloc=1"), {"merge", "BAD.TXT"}, 6, "PC MEMORY FULL"},
      {"any other code", fake_server("abort=-5"), {"transmit", "OUT.TXT"}, -5, "SERVER FAILURE"},
  };
  write_file(pc("BAD.TXT"), "15-01-88\r\n  09:15 not on the half hour\r\n");
  for (const Case& c : cases) {
    write_diary(kDiary);
    const std::string before = diary_bytes();
    std::vector<std::string> args{"--lang", "french"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = request(args, c.server, 1);
    EXPECT_EQ(r.status, 1) << c.what << r.err;
    const std::string word_line = "\u2502" + std::string(c.words) +
                                  std::string(16 - std::strlen(c.words), ' ') +
                                  "\u2502 abort code " + std::to_string(c.code) + "\n";
    EXPECT_NE(r.out.find(word_line), std::string::npos) << c.what << "\n" << r.out;
    // The key prompt of the menu block, the same in every language.
    EXPECT_NE(r.out.find("\u2502press space key \u2502"), std::string::npos) << c.what;
    EXPECT_NE(r.err.find(std::string(c.words) + " (abort code " + std::to_string(c.code) + ")"),
              std::string::npos)
        << c.what << r.err;
    EXPECT_EQ(r.err.find("ended with status"), std::string::npos) << c.what << r.err;
    EXPECT_EQ(diary_bytes(), before) << c.what;

    args.insert(args.begin(), "--json");
    const CommandResult json = request(args, c.server, 1);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"abort\": " + std::to_string(c.code) + ", \"abort_text\": \"" +
                            c.words + "\""),
              std::string::npos)
        << c.what << json.out;
  }
}

// The menu block is asked for only where it is shown (the menus, `menu`,
// the server's word for saving): a server that aborts when asked for it
// serves every other command, and an abort's words need no block of its own.
TEST_P(Tallymate, TheMenuBlockIsAskedForOnlyWhereItIsShown) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    int status;  // the server's too: 1 after its abort
  };
  const Case cases[] = {
      {{"check", "X.TXT"}, "", 0},
      {{"-q", "check", "X.TXT"}, "", 0},
      {{"--json", "check", "X.TXT"}, "", 0},
      {{"defaults"}, "", 0},
      {{"-q", "set-name", "DIARY"}, "", 0},
      {{"--json", "set-path", "C:\\D.TXT"}, "", 0},
      {{"session", "-c", "check X.TXT", "-c", "defaults"}, "", 0},
      {{"transmit", "OUT.TXT"}, "", 1},  // aborted, in the words every server sends
      {{"menu"}, "", 1},
      {{"set-name", "DIARY"}, "", 1},
      {{}, "5\n", 1},  // the menus
  };
  write_diary(kDiary);
  for (const Case& c : cases) {
    const std::string what = c.args.empty() ? "the menus" : c.args[0] + " " + c.args.back();
    const CommandResult r = request(c.args, fake_server("menu-refused"), c.status, c.keys);
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    if (c.status == 0) continue;
    const bool asked = c.args.empty() || c.args[0] != "transmit";
    EXPECT_NE(r.err.find(asked ? "the server aborted the request: aborted (abort code -5)"
                               : "the server aborted the request: SERVER FAILURE (abort code -5)"),
              std::string::npos)
        << what << ": " << r.err;
  }
}

TEST_P(Tallymate, ServerKilledDuringATransfer) {
  write_diary(kDiary);
  const std::string before = diary_bytes();
  const CommandResult r = request({"transmit", "OUT.TXT"}, fake_server("die-in-block"), 128 + 9);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("the server closed the link"), std::string::npos) << r.err;
  if (GetParam() == Via::spawn) {
    EXPECT_NE(r.err.find("was killed by signal 9"), std::string::npos) << r.err;
  }
  EXPECT_EQ(diary_bytes(), before);
}

TEST_P(Tallymate, SilentServerTimesOutAndLeavesTheDiary) {
  write_diary(kDiary);
  const std::string before = diary_bytes();
  const auto start = std::chrono::steady_clock::now();
  const CommandResult r =
      request({"--timeout", "1", "receive", "DIARY.TXT"}, fake_server("silent"), 0);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no answer from the server within 1 s"), std::string::npos) << r.err;
  // One second of silence is enough; the margin is for a loaded machine.
  EXPECT_LT(seconds.count(), 15.0);
  EXPECT_EQ(diary_bytes(), before);
  // The store is replaced through a temporary file beside it, .kesto-XXXXXX.
  for (const std::string& name : directory_names(root_)) {
    EXPECT_FALSE(name.rfind("diary.", 0) == 0 || name.rfind(".kesto-", 0) == 0)
        << "temporary store file left: " << name;
  }
}

// A server that sends keep-alives for ever: each request answers as many as
// it can need (60 while the server waits for a file another request holds,
// one per growth of a block the server builds, one per entry written from
// the 51st on, 125 while the sync of KSSYNC runs after a PC file is written)
// and then gives up on the server, exit 3, with the diary as it was.
TEST_P(Tallymate, EndlessKeepAlivesAreABrokenServer) {
  std::vector<Entry> sixty;
  for (int i = 0; i < 60; ++i) {
    sixty.push_back({88, 0, static_cast<std::uint8_t>(i / 2), 9,
                     static_cast<std::uint8_t>(i % 2 * 30), 0, "x"});
  }
  struct Case {
    std::vector<std::string> args;
    const std::vector<Entry>* diary;
    int budget;
  };
  const Case cases[] = {
      {{"transmit", "X.TXT"}, &sixty, 60 + 10 + 125},
      {{"transmit", "X.TXT"}, &kDiary, 60 + 125},
      {{"receive", "X.TXT"}, &kDiary, 3},
      {{"merge", "X.TXT", "--to", "handheld"}, &kDiary, 6},
      {{"merge", "X.TXT", "--to", "pc"}, &kDiary, 60 + 6 + 8191 - 50 + 125},
      {{"merge", "X.TXT", "--to", "both"}, &sixty, 60 + 6 + 8191 - 50 + 125},
      {{"set-name", "POCKET"}, &kDiary, 60},
      {{"set-path", "D:/X.TXT"}, &kDiary, 60},
  };
  for (const Case& c : cases) {
    write_diary(*c.diary);
    const std::string before = diary_bytes();
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = request(args, fake_server("keep-alives"), 0);
    EXPECT_EQ(r.status, 3) << c.args[0] << r.err;
    EXPECT_NE(r.out.find("\"keep_alives\": " + std::to_string(c.budget)), std::string::npos)
        << c.args[0] << " " << c.args.back() << r.out;
    EXPECT_NE(r.err.find("more keep-alives than the request can need"), std::string::npos) << r.err;
    EXPECT_EQ(diary_bytes(), before);
  }
}

// A server that stops reading while it sends keep-alives: the answers fill
// the stream and the send that finds no room ends after --timeout.
TEST_P(Tallymate, AServerThatStopsReadingTimesOut) {
  write_diary(kDiary);
  const std::string before = diary_bytes();
  const auto start = std::chrono::steady_clock::now();
  const CommandResult r = request({"--timeout", "1", "merge", "X.TXT"}, fake_server("deaf"), 0);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("within 1 s"), std::string::npos) << r.err;
  EXPECT_LT(seconds.count(), 15.0);  // one second is enough; the margin is for a loaded machine
  EXPECT_EQ(diary_bytes(), before);
}

// A block whose entries lie outside the diary's ranges is refused, exit 3,
// the diary as it was; a sound one from the same server is taken.
TEST_P(Tallymate, EntriesOutOfRangeFromTheServerAreRefused) {
  const auto hex = [](const Bytes& block) {
    std::string s;
    char two[3];
    for (std::uint8_t b : block) {
      std::snprintf(two, sizeof two, "%02x", b);
      s += two;
    }
    return s;
  };
  struct Case {
    Entry entry;
    const char* why;  // "" for a sound entry
  };
  const Case cases[] = {
      {{88, 200, 0, 9, 0, 0, "x"}, "entry 2 has month byte 200"},
      {{88, 0, 0, 99, 0, 0, "x"}, "entry 2 has hour byte 99"},
      {{0, 1, 28, 9, 0, 0, "x"}, "entry 2 has day byte 28"},  // 29 February 1900
      {{88, 0, 0, 9, 15, 0, "x"}, "entry 2 has minute byte 15"},
      {{88, 0, 0, 9, 0, 61, "x"}, "entry 2 has alarm byte 61"},
      {{100, 0, 0, 9, 0, 0, "x"}, "entry 2 has year byte 100"},
      {{88, 0, 0, 9, 0, 60, "x"}, ""},
  };
  for (const Case& c : cases) {
    write_diary(kDiary);
    const std::string before = diary_bytes();
    const std::vector<Entry> sent{{87, 0, 0, 9, 0, 0, "sound"}, c.entry};
    const bool sound = *c.why == '\0';
    const CommandResult r =
        request({"receive", "X.TXT"}, fake_server("block=" + hex(make_block(sent))), 0);
    if (sound) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(diary_entries(), sent);
      continue;
    }
    EXPECT_EQ(r.status, 3) << c.why << r.err;
    EXPECT_NE(r.err.find("the block from the server is damaged (" + std::string(c.why)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(diary_bytes(), before) << c.why;
  }
}

// The bar goes to standard error when that is a terminal, and not with -q.
TEST_P(Tallymate, ProgressBarOnlyOnATerminal) {
  std::vector<Entry> entries;
  for (std::uint8_t day = 0; day < 20; ++day)
    entries.push_back({88, 0, day, 10, 0, 0, std::string(50, 'x')});
  write_diary(entries);  // 20 * 57 + 1 = 1141 bytes: five pieces
  const CommandResult plain = request({"transmit", "X.TXT"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  for (const bool quiet : {false, true}) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    std::vector<std::string> args{"--diary", diary_,     "--spawn", "--pc-dir",
                                  pc_,       "transmit", "X.TXT"};
    if (quiet) args.insert(args.begin(), "-q");
    const CommandResult r = run_program(TALLYMATE_BINARY, args, env_, "", root_, terminal);
    close(terminal);
    std::string shown;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0)
      shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    EXPECT_EQ(r.status, 0);
    if (quiet) {
      EXPECT_EQ(shown, "") << "-q";
      EXPECT_EQ(r.out.find("Sending..."), std::string::npos);
    } else {
      EXPECT_NE(shown.find("[######........................] 255/1141 bytes"), std::string::npos)
          << shown;
      EXPECT_NE(shown.find("[##############################] 1141/1141 bytes"), std::string::npos)
          << shown;
    }
  }
}

TEST_P(Tallymate, InteractiveModeThroughAPipe) {
  write_diary(kDiary);
  const std::string keys =
      "2\n1\nDIARY.TXT\n\n"  // TRANSMIT, ZENTA, the file, a key at the status screen
      "4\n2\n1\nN.TXT\n"     // DEFAULTS, PC, CURRENT: save a path
      "d\np\ns\n\n"          // DEFAULTS, PC, SAVED (by first letters), a key
      "1\n3\n1\n\n\n"        // MERGE, BOTH, ZENTA, the offered file, a key
      "3\nz\nDIARY.TXT\n\n"  // RECEIVE, ZENTA, the file, a key
      "q\n";                 // QUIT
  write_file(pc("N.TXT"), "");
  const CommandResult r = request({"--lang", "french"}, {}, 0, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(pc("DIARY.TXT")), kDiaryFile);
  EXPECT_EQ(read_file(pc("N.TXT")), kDiaryFile);  // the merge of the diary and an empty file
  EXPECT_EQ(read_file(pc("KESTO.TXT")), "\r\nN.TXT\r\n");
  EXPECT_NE(r.out.find("  1 MERGE\n  2 TRANSMIT\n  3 RECEIVE\n  4 DEFAULTS\n  5 QUIT\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\u2502TRANSMIT OK     \u2502\n\u2502pres key d'espac\u2502"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PC: N.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PC file [N.TXT]: Merging..."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\u2502MERGE OK        \u2502"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\u2502RECEIVE OK      \u2502"), std::string::npos) << r.out;
  EXPECT_EQ(diary_entries(), kDiary);
}

TEST_P(Tallymate, InteractiveAbortEndsTheSession) {
  write_diary(kDiary);
  const std::string before = diary_bytes();
  const CommandResult r = request({}, {}, 1, "3\n1\nMISSING.TXT\n\n5\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\u2502FILE            \u2502 abort code -67"), std::string::npos) << r.out;
  EXPECT_EQ(diary_bytes(), before);
}

}  // namespace
}  // namespace kesto::testing
