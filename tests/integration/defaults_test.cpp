// The DEFAULTS requests and the file check, played against the real server
// as the handheld plays them: packets on the link, bytes of KESTO.TXT on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/harness.h"
#include "tests/support/counted_faults.h"
#include "tests/support/defaults_cases.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// The first byte of a request packet. The tests send these as plain numbers, so a server that
// numbers its requests differently fails here.
constexpr std::uint8_t kLoadDefaults = 8;
constexpr std::uint8_t kSaveName = 9;
constexpr std::uint8_t kSavePath = 10;
// The abort codes expected below: -67 when the file check cannot open its file, -68 for failed
// creates, reads, writes and closes and for an overlong line, -70 for a write that comes up short.
constexpr std::int16_t kCannotOpen = -67;
constexpr std::int16_t kFileFailed = -68;
constexpr std::int16_t kDiskFull = -70;

// A counted text as the defaults requests send it: the count, then the bytes.
Bytes counted(const std::string& text) {
  // The count is one byte, so the text may have at most 255 characters; 256 would wrap to a count
  // of 0. counted("N") is {1, 'N'}, and counted("") is the single byte 0, which is not the same as
  // kEmpty.
  Bytes packet(text.size() + 1);
  packet[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), packet.begin() + 1);
  return packet;
}

// No bytes at all: as a value it says that the line is missing from KESTO.TXT, while counted("")
// says that the line is there but empty.
const Bytes kEmpty{};

// REQ_LOAD_DEFAULTS from the request to the final wait: the name packet, the
// handheld's acknowledgement, the path packet, the final empty packet.
void load_defaults(ServerRun& run, const Bytes& name, const Bytes& path) {
  run.send({kLoadDefaults});
  run.expect(name, "name packet");
  run.send_empty();
  run.expect(path, "path packet");
  // Answers the server's final wait. Without it the next request of the same run would be taken
  // for this packet and never answered.
  run.send_empty();
}

// The server answers with the empty packet only when the save succeeded and with an abort
// otherwise, so callers can compare KESTO.TXT as soon as this returns.
void save_default(ServerRun& run, std::uint8_t code, const std::string& value) {
  run.send(HandheldPeer::save_default_request(code, value));
  run.expect_empty("value stored");
  run.send_empty();
}

std::string defaults_file(const ServerRun& run) {
  return read_file(run.path("KESTO.TXT"));
}

// A run of the fault-injecting server ("" runs the plain one).
ServerOptions with_faults(const std::string& faults) {
  ServerOptions options;
  // Written KIND=N:ERROR: the Nth call of that kind in the run fails with that error, and the
  // calls before and after it go through. short=N names no error, since there the write merely
  // comes up short.
  options.faults = faults;
  return options;
}

// ---------------------------------------------------------------- loading

// The rules' table, and what the reading of the file adds to it: its
// carriage returns vanish wherever they stand.
TEST(DefaultsLoad, NameIsTheLeadingRunOfLettersAndDigits) {
  std::vector<DefaultsRuleCase> cases = default_name_cases();
  // The carriage return is dropped before the name rule is applied; otherwise it would end the run
  // of letters and digits and the name would be "a".
  cases.push_back({"a\rb", "ab"});
  ServerRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE("line 1 \"" + c.line + "\"");
    // The file is rewritten under a running server, so each load has to read it afresh; a server
    // that kept the values of an earlier load would fail from the second case on.
    write_file(run.path("KESTO.TXT"), c.line + "\r\nP\r\n");
    load_defaults(run, counted(c.value), counted("P"));
  }
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsLoad, PathIsTheRestOfLineTwoWithSlashes) {
  std::vector<DefaultsRuleCase> cases = default_path_cases();
  // Two steps in one value: the carriage return vanishes, then the backslash becomes a slash.
  cases.push_back({"D:\r\\X", "D:/X"});
  ServerRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE("line 2 \"" + c.line + "\"");
    write_file(run.path("KESTO.TXT"), "N\r\n" + c.line + "\r\n");
    load_defaults(run, counted("N"), counted(c.value));
  }
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsLoad, MissingValuesGoAsEmptyPackets) {
  const struct {
    const char* what;
    const char* file;  // nullptr: no KESTO.TXT
    Bytes name, path;
  } cases[] = {
      {"no file", nullptr, kEmpty, kEmpty},
      {"empty file", "", kEmpty, kEmpty},
      {"only line 1", "Diary\r\n", counted("Diary"), kEmpty},
      {"only line 1, no line end", "Diary", counted("Diary"), kEmpty},
      {"empty line 2", "Diary\r\n\r\n", counted("Diary"), counted("")},
      {"Ctrl-Z before line 2",
       "Diary\r\n\x1a"
       "C:\\X\r\n",
       counted("Diary"), kEmpty},
  };
  ServerRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(run.path("KESTO.TXT").c_str());
    // The file of the previous case has just been removed, so a case with nullptr really runs
    // without one.
    if (c.file != nullptr) write_file(run.path("KESTO.TXT"), c.file);
    load_defaults(run, c.name, c.path);
  }
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsLoad, IgnoresLinesAfterTheSecondAndAcceptsBareLineFeeds) {
  ServerRun run;
  write_file(run.path("KESTO.TXT"), "First\nC:\\P\nthird line\n");
  load_defaults(run, counted("First"), counted("C:/P"));
  // A last line without a line end still counts as a line.
  write_file(run.path("KESTO.TXT"), "First\r\nC:\\LAST");
  load_defaults(run, counted("First"), counted("C:/LAST"));
  EXPECT_EQ(run.finish(), 0);
}

// 257 is the shortest length refused; a line of 256 can still be read, as the save tests below
// show.
TEST(DefaultsLoad, LineOverTwoHundredFiftySixAbortsSilently) {
  {
    ServerRun run;
    write_file(run.path("KESTO.TXT"), std::string(257, 'n') + "\r\nP\r\n");
    run.send({kLoadDefaults});
    run.expect_abort(kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.err(), "");  // DOS reported nothing, so nothing is printed
    EXPECT_EQ(run.out(), "");
  }
  {
    ServerRun run;
    write_file(run.path("KESTO.TXT"), "N\r\n" + std::string(257, 'p') + "\r\n");
    run.send({kLoadDefaults});
    run.expect(counted("N"));
    run.send_empty();
    run.expect_abort(kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
  }
}

TEST(DefaultsLoad, FileThatCannotBeOpenedCountsAsMissing) {
  ServerRun run(with_faults("open=1:EACCES"));
  write_file(run.path("KESTO.TXT"), "N\r\nP\r\n");
  // Only the first open is refused, and that load answers as if there were no file. The second
  // load in the same run finds the values, so the failure neither ends the server nor sticks.
  load_defaults(run, kEmpty, kEmpty);
  load_defaults(run, counted("N"), counted("P"));
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsLoad, ReadAndCloseFailuresAbortWithTheirMessage) {
  {
    // The read fails before there is a value to send, so the abort is the first thing the handheld
    // gets.
    ServerRun run(with_faults("read=1:EIO"));
    write_file(run.path("KESTO.TXT"), "N\r\nP\r\n");
    run.send({kLoadDefaults});
    run.expect_abort(kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_NE(run.err().find("\nDisk read error: "), std::string::npos) << run.err();
  }
  {
    ServerRun run(with_faults("close=1:EIO"));
    write_file(run.path("KESTO.TXT"), "N\r\nP\r\n");
    run.send({kLoadDefaults});
    run.expect(counted("N"));
    run.send_empty();
    run.expect(counted("P"));
    // Both values are already with the handheld when the close fails. The abort follows the path
    // packet directly, without waiting for another packet from the handheld.
    run.expect_abort(kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_NE(run.err().find("\nFile close error: "), std::string::npos) << run.err();
  }
}

// ----------------------------------------------------------------- saving

TEST(DefaultsSave, ReplacesOneLineAndKeepsTheOther) {
  const struct {
    const char* what;
    const char* before;  // nullptr: no KESTO.TXT
    std::uint8_t code;
    std::string value;
    std::string after;
  } cases[] = {
      {"path", "DIARY\r\nA:\\OLD\r\n", kSavePath, "D:/WORK/N.TXT", "DIARY\r\nD:\\WORK\\N.TXT\r\n"},
      {"name", "DIARY\r\nA:\\OLD\r\n", kSaveName, "NEW", "NEW\r\nA:\\OLD\r\n"},
      {"name, no file", nullptr, kSaveName, "NEWNAME", "NEWNAME\r\n\r\n"},
      {"path, no file", nullptr, kSavePath, "C:/X", "\r\nC:\\X\r\n"},
      {"name, empty file", "", kSaveName, "N", "N\r\n\r\n"},
      {"path, empty file", "", kSavePath, "P", "\r\nP\r\n"},
      {"name, only line 1", "L1\r\n", kSaveName, "NEW", "NEW\r\n\r\n"},
      {"path, only line 1", "L1\r\n", kSavePath, "NEWPATH", "L1\r\nNEWPATH\r\n"},
      {"lines after the second", "A\r\nB\r\nC\r\nD\r\n", kSaveName, "Z", "Z\r\nB\r\n"},
      {"kept as it stands", "  odd line!\r\nP\r\n", kSavePath, "Q", "  odd line!\r\nQ\r\n"},
      {"value as received", "N\r\nP\r\n", kSaveName, " 7 a/b ", " 7 a\\b \r\nP\r\n"},
      {"empty value", "N\r\nP\r\n", kSavePath, "", "N\r\n\r\n"},
      {"longest value", "N\r\nP\r\n", kSavePath, std::string(255, 'v'),
       "N\r\n" + std::string(255, 'v') + "\r\n"},
  };
  ServerRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(run.path("KESTO.TXT").c_str());
    if (c.before != nullptr) write_file(run.path("KESTO.TXT"), c.before);
    save_default(run, c.code, c.value);
    EXPECT_EQ(defaults_file(run), c.after);
  }
  EXPECT_EQ(run.finish(), 0);
}

// A value holding an LF, a CR or a Ctrl-Z would have made KESTO.TXT three
// lines, or ended it early, and the next load lost the real path: it is
// stored up to that byte, and the other line stays as it was.
TEST(DefaultsSave, AValueIsStoredUpToALineEndOrCtrlZ) {
  ServerRun run;
  write_file(run.path("KESTO.TXT"), "DIARY\r\nA:\\OLD\r\n");
  for (const std::string name : {"NEW\nNAME", "NEW\x1aNAME", "NEW\rNAME"}) {
    save_default(run, kSaveName, name);
    EXPECT_EQ(defaults_file(run), "NEW\r\nA:\\OLD\r\n");
    load_defaults(run, counted("NEW"), counted("A:/OLD"));
  }
  // Cut at the line feed, the first of the two stop bytes. What is left has its slash turned into
  // a backslash for the disk and turned back by the load.
  save_default(run, kSavePath, "C:/NEW.TXT\n\x1aX");
  EXPECT_EQ(defaults_file(run), "NEW\r\nC:\\NEW.TXT\r\n");
  load_defaults(run, counted("NEW"), counted("C:/NEW.TXT"));
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsSave, LengthByteNeverReachesPastThePacket) {
  // The value ends where the count or the packet ends, whichever comes first: a count of 20 with
  // two bytes behind it gives "AB", a count of 2 with four bytes gives "A/", stored as "A\". A
  // packet without a count, or with a count of 0, stores an empty value and still replaces the
  // line.
  const struct {
    const char* what;
    Bytes request;
    std::string after;
  } cases[] = {
      {"longer than the packet", {kSaveName, 20, 'A', 'B'}, "AB\r\nP\r\n"},
      {"shorter than the packet", {kSavePath, 2, 'A', '/', 'C', 'D'}, "N\r\nA\\\r\n"},
      {"no length byte", {kSaveName}, "\r\nP\r\n"},
      {"length 0", {kSavePath, 0, 'X'}, "N\r\n\r\n"},
  };
  ServerRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(run.path("KESTO.TXT"), "N\r\nP\r\n");
    // Sent as raw bytes, since the count has to disagree with what follows it.
    run.send(c.request);
    run.expect_empty();
    run.send_empty();
    EXPECT_EQ(defaults_file(run), c.after);
  }
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsSave, KeptLineOfTwoHundredFiftySixKeepsTwoHundredFiftyFive) {
  // A kept line is read at up to 256 characters but written back with at most 255, so the save
  // succeeds and the last character is lost. One character more and the save aborts, as the next
  // test shows.
  const std::string full(256, 'k');
  const std::string kept(255, 'k');
  ServerRun run;
  write_file(run.path("KESTO.TXT"), "N\r\n" + full + "\r\n");
  save_default(run, kSaveName, "M");
  EXPECT_EQ(defaults_file(run), "M\r\n" + kept + "\r\n");

  // The same with the lines exchanged: now the name is the long line that is kept.
  write_file(run.path("KESTO.TXT"), full + "\r\nP\r\n");
  save_default(run, kSavePath, "Q");
  EXPECT_EQ(defaults_file(run), kept + "\r\nQ\r\n");
  EXPECT_EQ(run.finish(), 0);
}

TEST(DefaultsSave, KeptLineOverTwoHundredFiftySixAbortsAndLeavesTheFile) {
  const std::string before = "N\r\n" + std::string(257, 'k') + "\r\n";
  ServerRun run;
  write_file(run.path("KESTO.TXT"), before);
  run.send(HandheldPeer::save_default_request(kSaveName, "M"));
  run.expect_abort(kFileFailed);
  EXPECT_EQ(run.wait_exit(), 1);
  // The overlong line is found while the old file is being read, so nothing has been replaced yet.
  EXPECT_EQ(defaults_file(run), before);
}

TEST(DefaultsSave, SavedValuesAreLoadedInTheSameRun) {
  ServerRun run;
  save_default(run, kSaveName, "Fresh");
  save_default(run, kSavePath, "C:/DIARY/MY.TXT");
  EXPECT_EQ(defaults_file(run), "Fresh\r\nC:\\DIARY\\MY.TXT\r\n");
  load_defaults(run, counted("Fresh"), counted("C:/DIARY/MY.TXT"));
  // A second save of the name has to keep the path saved earlier in this run, so the server must
  // work from the file as it now stands.
  save_default(run, kSaveName, "Second");
  load_defaults(run, counted("Second"), counted("C:/DIARY/MY.TXT"));
  EXPECT_EQ(run.finish(), 0);
}

// A save whose create, write or close fails ends the server with the file
// layer's code and its message, and KESTO.TXT stays as it was.
TEST(DefaultsSave, FailedSaveAbortsAndLeavesTheOldFile) {
  const std::string before = "OLD\r\nC:\\OLD\r\n";
  // The codes follow the kind of failure: a short write means a full disk, -70, and the other
  // failures give -68. Where a message stops after the colon, the system's error text follows and
  // is not compared. The faults cover both halves of a save, the reading of the old file and the
  // writing of the new one.
  const struct {
    const char* faults;
    std::int16_t code;
    const char* message;
  } cases[] = {
      {"create=1:EACCES", kFileFailed, "\nFile creation error: Access denied\n"},
      {"write=1:EIO", kFileFailed, "\nDisk write error: "},
      {"write=2:EIO", kFileFailed, "\nDisk write error: "},
      {"short=1", kDiskFull, "\nDisk write error: "},
      {"short=2", kDiskFull, "\nDisk write error: "},
      {"close=2:EIO", kFileFailed, "\nFile close error: "},  // close 1 ends the reading
      {"close=1:EIO", kFileFailed, "\nFile close error: "},
      {"read=1:EIO", kFileFailed, "\nDisk read error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    ServerRun run(with_faults(c.faults));
    write_file(run.path("KESTO.TXT"), before);
    run.send(HandheldPeer::save_default_request(kSaveName, "NEW"));
    run.expect_abort(c.code);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
    EXPECT_EQ(defaults_file(run), before);
    // Neither a half-written new file nor a backup of the old one may remain after a failed save.
    EXPECT_EQ(directory_names(run.dir()), std::vector<std::string>{"KESTO.TXT"});
  }
}

TEST(DefaultsSave, FailedFirstSaveLeavesNoFile) {
  // With no old file to read, the first close is that of the new file; in the test above, where
  // there is one, that is the second.
  for (const char* faults : {"write=1:EIO", "short=2", "close=1:EIO"}) {
    SCOPED_TRACE(faults);
    ServerRun run(with_faults(faults));
    run.send(HandheldPeer::save_default_request(kSavePath, "C:/X"));
    // The initial s picks out the short write, the one fault here that is reported as a full disk.
    run.expect_abort(faults[0] == 's' ? kDiskFull : kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_TRUE(directory_names(run.dir()).empty());
  }
}

// The counted-fault loop: the Nth call of each kind fails, for N = 1, 2, ...
// until the save completes. Every run ends with the old file or the whole new
// one, and an abort whenever the new one is not there.
TEST(DefaultsSave, EveryFailingCallLeavesTheOldFileOrTheNewOne) {
  const std::string before = "OLD\r\n" + std::string(200, 'p') + "\r\n";
  const std::string value(200, 'n');  // a line of 202 bytes on disk, and another
  const std::string after = value + "\r\n" + std::string(200, 'p') + "\r\n";
  for (const std::string kind : {"create", "read", "write", "close", "short"}) {
    counted_fault_loop(kind, 10, [&](int n) {
      // Gives for example "read=3:EIO", but "short=3" without an error name.
      const std::string faults = kind + "=" + std::to_string(n) + (kind == "short" ? "" : ":EIO");
      SCOPED_TRACE(faults);
      ServerRun run(with_faults(faults));
      write_file(run.path("KESTO.TXT"), before);
      run.send(HandheldPeer::save_default_request(kSaveName, value));
      // Received directly, not through expect_empty or expect_abort, because either outcome is
      // allowed and decides which checks follow.
      Received got = run.peer().receive();
      const bool completed = got.ok();
      if (completed) {
        EXPECT_TRUE(got.bytes.empty());
        EXPECT_EQ(run.finish(), 0);
        EXPECT_EQ(defaults_file(run), after);
      } else {
        EXPECT_EQ(got.code, LINK_ABORTED);
        EXPECT_EQ(got.abort_code, kind == "short" ? kDiskFull : kFileFailed);
        EXPECT_EQ(run.wait_exit(), 1);
        // After an abort the file must be the old one byte for byte. A new file in place together
        // with an abort would be wrong too, since the handheld would take its value for lost.
        EXPECT_EQ(defaults_file(run), before);
      }
      // True once N is past the last call of this kind that a save makes, so that no fault struck;
      // this ends the loop for the kind.
      return completed;
    });
  }
}

// ------------------------------------------------------- the handheld's turn

// Every acknowledgement and final wait takes one packet whatever it holds. A
// progress-text request used as that packet is swallowed; one wait too few
// would leave one to be answered, and the last request would not get the
// first answer.
TEST(DefaultsRequests, WaitForTheHandheldAfterEveryPacket) {
  // A complete request in itself, so a server that is not waiting at that point gives itself away
  // by answering it.
  const Bytes swallowed{14, 0};
  const std::string sending = "Sending...";
  Bytes sending_packet(2 + sending.size());
  // The count takes in the byte 12 that stands before the text: 10 characters give a count of 11,
  // in a packet of 12 bytes.
  sending_packet[0] = static_cast<std::uint8_t>(sending.size() + 1);
  sending_packet[1] = 12;
  std::copy(sending.begin(), sending.end(), sending_packet.begin() + 2);
  // Each answer stands for one wait: a load has two even when both values are missing, a save and
  // a file check have one.
  const struct {
    const char* what;
    const char* file;  // nullptr: no KESTO.TXT
    Bytes request;
    std::vector<Bytes> answers;
  } cases[] = {
      {"load, no file", nullptr, {kLoadDefaults}, {kEmpty, kEmpty}},
      {"load, one line", "N\r\n", {kLoadDefaults}, {counted("N"), kEmpty}},
      {"load, two lines", "N\r\nP\r\n", {kLoadDefaults}, {counted("N"), counted("P")}},
      {"save", "N\r\nP\r\n", {kSaveName, 1, 'M'}, {kEmpty}},
      {"check", "N\r\nP\r\n", HandheldPeer::check_file_request(0, "KESTO.TXT"), {kEmpty}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRun run;
    if (c.file != nullptr) write_file(run.path("KESTO.TXT"), c.file);
    run.send(c.request);
    for (const Bytes& answer : c.answers) {
      run.expect(answer);
      run.send(swallowed);
    }
    run.send({14, 1});
    // With one wait too few, the answer to a swallowed packet would arrive in place of this one.
    // With one too many, the request just sent would itself be swallowed and no answer would come.
    run.expect(sending_packet, "the next request's answer");
    EXPECT_EQ(run.finish(), 0);
  }
}

// ------------------------------------------------------------- file check

TEST(FileCheck, AnswersAnExistingFileWithOneEmptyPacket) {
  ServerRun run;
  ::mkdir(run.path("SUB").c_str(), 0755);
  write_file(run.path("SUB/DIARY.TXT"), "12-05-1990\r\n08:00 Meeting\r\n");
  write_file(run.path("APPTS.DAT"), std::string(62, 'a'));
  // Either separator works, and a name in lower case finds the file in upper case. Kinds 1 and 2
  // are both tried on the same file.
  const struct {
    std::uint8_t kind;
    const char* name;
  } cases[] = {
      {0, "SUB/DIARY.TXT"}, {0, "SUB\\DIARY.TXT"}, {0, "sub/diary.txt"},
      {1, "APPTS.DAT"},     {2, "APPTS.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run.send(HandheldPeer::check_file_request(c.kind, c.name));
    run.expect_empty("file can be opened");
    run.send_empty();
  }
  // The loop goes on after each check, and the files are untouched.
  write_file(run.path("KESTO.TXT"), "N\r\nP\r\n");
  load_defaults(run, counted("N"), counted("P"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(read_file(run.path("SUB/DIARY.TXT")), "12-05-1990\r\n08:00 Meeting\r\n");
  EXPECT_EQ(read_file(run.path("APPTS.DAT")), std::string(62, 'a'));
}

TEST(FileCheck, FileThatCannotBeOpenedAbortsWithMinusSixtySeven) {
  // The last case names a file that exists, so only the injected fault can make its open fail. The
  // request {11} carries neither a kind nor a name and must fail like a missing file.
  const struct {
    const char* what;
    Bytes request;
    const char* faults;
  } cases[] = {
      {"missing text file", HandheldPeer::check_file_request(0, "NONE.TXT"), ""},
      {"missing Sidekick file", HandheldPeer::check_file_request(1, "NONE.DAT"), ""},
      {"missing directory", HandheldPeer::check_file_request(0, "NO/DIARY.TXT"), ""},
      {"a directory", HandheldPeer::check_file_request(0, "SUB"), ""},
      {"no name bytes", {11}, ""},
      {"refused open", HandheldPeer::check_file_request(1, "APPTS.DAT"), "open=1:EACCES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each abort ends the server with exit code 1, so every case needs a new one.
    ServerRun run(with_faults(c.faults));
    ::mkdir(run.path("SUB").c_str(), 0755);
    write_file(run.path("APPTS.DAT"), std::string(31, 'a'));
    run.send(c.request);
    run.expect_abort(kCannotOpen);
    EXPECT_EQ(run.wait_exit(), 1);
    // The abort code is the whole report: a file that cannot be opened is an ordinary answer to
    // this request and prints nothing.
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(run.out(), "");
  }
}

TEST(FileCheck, FailedCloseAbortsAfterTheAnswer) {
  // Kind 1 gets the same three bytes of text: the check is answered once the file opens, whatever
  // it holds.
  for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(kind);
    ServerRun run(with_faults("close=1:EIO"));
    write_file(run.path("DIARY.TXT"), "x\r\n");
    run.send(HandheldPeer::check_file_request(kind, "DIARY.TXT"));
    run.expect_empty();
    // The close comes after the answer, so the handheld first hears that the file can be opened
    // and then gets the abort, without having sent a packet in between.
    run.expect_abort(kFileFailed);
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_NE(run.err().find("\nFile close error: "), std::string::npos) << run.err();
  }
}

}  // namespace
}  // namespace kesto::testing
