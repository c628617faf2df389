// The line scans of KESTO.TXT and the slash turning, on a real session;
// the requests themselves are driven through the real binary in
// tests/integration/defaults_test.cpp.
#include "requests/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "requests/defaults_internal.h"
#include "tests/support/defaults_cases.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::SessionFixture;

std::string bytes_to_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class DefaultsScanTest : public ::testing::Test {
 protected:
  // Puts the line where the handlers read it and starts a scan over it.
  DefaultsScan start(const std::string& line) {
    std::memcpy(packet.line(), line.data(), line.size());
    DefaultsScan scan;
    start_defaults_scan(packet, scan, static_cast<int>(line.size()));
    return scan;
  }
  std::string taken(const DefaultsScan& scan) {
    return std::string(reinterpret_cast<const char*>(packet.bytes + 1),
                       static_cast<std::size_t>(scan.taken));
  }
  std::string name_of(const std::string& line) {
    DefaultsScan scan = start(line);
    scan_default_name(scan);
    return taken(scan);
  }
  std::string path_of(const std::string& line) {
    DefaultsScan scan = start(line);
    scan_default_path(scan);
    return taken(scan);
  }

  SessionFixture fixture;
  DefaultsPacket packet;
};

TEST_F(DefaultsScanTest, StartSkipsEveryByteUpToBlankAndStopsAtTheEnd) {
  const std::string line("\x00\x09\x1f \x21rest", 9);
  DefaultsScan scan = start(line);
  EXPECT_EQ(scan.source, packet.bytes + 1 + 4);  // stops on byte 33, '!'
  EXPECT_EQ(scan.destination, packet.bytes + 1);
  EXPECT_EQ(scan.end, packet.bytes + 1 + 9);
  EXPECT_EQ(scan.taken, 0);

  scan = start("    ");
  EXPECT_EQ(scan.source, scan.end);
}

TEST_F(DefaultsScanTest, StartClampsALengthOutsideALine) {
  DefaultsScan scan;
  start_defaults_scan(packet, scan, -1);
  EXPECT_EQ(scan.end, packet.bytes + 1);
  start_defaults_scan(packet, scan, 1000);
  EXPECT_EQ(scan.end, packet.bytes + 1 + 256);
}

TEST_F(DefaultsScanTest, NameIsALetterThenLettersAndDigitsUpToEight) {
  for (const testing::DefaultsRuleCase& c : testing::default_name_cases()) {
    EXPECT_EQ(name_of(c.line), c.value) << "line \"" << c.line << "\"";
  }
}

TEST_F(DefaultsScanTest, PathIsTheRestUpToEightyWithSlashesForBackslashes) {
  for (const testing::DefaultsRuleCase& c : testing::default_path_cases()) {
    EXPECT_EQ(path_of(c.line), c.value) << "line \"" << c.line << "\"";
  }
}

TEST_F(DefaultsScanTest, SendPutsTheCountBeforeTheBytesTaken) {
  DefaultsScan scan = start("  D:\\A");
  scan_default_path(scan);
  ASSERT_TRUE(send_defaults_scan(fixture.session, packet, scan).ok());
  Received got = fixture.peer.receive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.bytes, (Bytes{4, 'D', ':', '/', 'A'}));

  scan = start("9");
  scan_default_name(scan);
  ASSERT_TRUE(send_defaults_scan(fixture.session, packet, scan).ok());
  got = fixture.peer.receive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.bytes, Bytes{0});
}

TEST(SlashesToBackslashes, TurnsOnlyTheCountedSlashes) {
  std::string s = "D:/A/B/C";
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(s.data()), 4);
  EXPECT_EQ(s, "D:\\A/B/C");
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(s.data()), static_cast<int>(s.size()));
  EXPECT_EQ(s, "D:\\A\\B\\C");

  std::string untouched = "/x/";
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(untouched.data()), 0);
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(untouched.data()), -3);
  EXPECT_EQ(untouched, "/x/");
}

// The handlers close every file they open: what they allocated for it is
// released when they return.
TEST(DefaultsHandlers, LeaveNoFileOpen) {
  SessionFixture fixture;
  testing::write_file("KESTO.TXT", "NAME\r\nC:\\P\r\n");
  ::mkdir("SUB", 0755);
  testing::write_file("SUB/APPTS.DAT", std::string(31, 'x'));
  for (int i = 0; i < 3; ++i) fixture.peer.send_empty();  // ack, final wait, final wait

  const long live = fixture.platform.live_allocations();
  EXPECT_TRUE(handle_load_defaults(fixture.session).ok());
  EXPECT_EQ(fixture.platform.live_allocations(), live);

  char name[] = "SUB/APPTS.DAT";
  EXPECT_TRUE(handle_check_file(fixture.session, 1, name).ok());
  EXPECT_EQ(fixture.platform.live_allocations(), live);
  EXPECT_STREQ(name, "SUB\\APPTS.DAT");

  EXPECT_EQ(bytes_to_string(fixture.peer.receive().bytes), std::string("\x04NAME"));
  EXPECT_EQ(bytes_to_string(fixture.peer.receive().bytes), std::string("\x04"
                                                                       "C:/P"));
  Received check = fixture.peer.receive();
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check.bytes.empty());
}

// A value holding a byte that the file layer reads as structure (LF ends a
// line, CR is dropped, Ctrl-Z ends the file) is stored up to that byte, so
// the file keeps exactly its two lines and the other line stays as it was.
TEST(DefaultsHandlers, SaveStoresAValueUpToItsFirstStructureByte) {
  const struct {
    const char* what;
    std::uint8_t code;
    std::string value;
    std::string after;
  } cases[] = {
      {"name with LF", REQ_SAVE_DEFAULT_NAME, "NEW\nNAME", "NEW\r\nA:\\OLD\r\n"},
      {"name with Ctrl-Z", REQ_SAVE_DEFAULT_NAME, "NEW\x1aNAME", "NEW\r\nA:\\OLD\r\n"},
      {"name with CR", REQ_SAVE_DEFAULT_NAME, "NEW\rNAME", "NEW\r\nA:\\OLD\r\n"},
      {"name with CR LF at its end", REQ_SAVE_DEFAULT_NAME, "NEW\r\n", "NEW\r\nA:\\OLD\r\n"},
      {"path with LF", REQ_SAVE_DEFAULT_PATH, "C:/A\nB", "DIARY\r\nC:\\A\r\n"},
      {"path with Ctrl-Z first", REQ_SAVE_DEFAULT_PATH,
       "\x1a"
       "C:/X",
       "DIARY\r\n\r\n"},
      {"path with other control bytes", REQ_SAVE_DEFAULT_PATH, "C:\t\x01/X",
       "DIARY\r\nC:\t\x01\\X\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionFixture fixture;
    testing::write_file("KESTO.TXT", "DIARY\r\nA:\\OLD\r\n");
    fixture.peer.send_empty();  // the final wait
    std::string request = std::string(1, static_cast<char>(c.value.size())) + c.value;
    const long live = fixture.platform.live_allocations();
    EXPECT_TRUE(handle_save_default(fixture.session, c.code,
                                    reinterpret_cast<std::uint8_t*>(request.data()),
                                    static_cast<int>(request.size()))
                    .ok());
    EXPECT_EQ(testing::read_file("KESTO.TXT"), c.after);
    EXPECT_EQ(fixture.platform.live_allocations(), live) << "no file left open";
    Received stored = fixture.peer.receive();
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored.bytes.empty());
  }
}

// A save over a KESTO.TXT that is there but cannot be opened (the open
// refused, no memory for its block) ends with -67 and leaves the file as it
// was: treated as missing, the value it keeps would be lost. Only a file
// that is really missing is created afresh.
TEST(DefaultsHandlers, SaveOverAFileThatCannotBeOpenedKeepsIt) {
  const struct {
    const char* faults;
    bool file_there;
    bool saved;
  } cases[] = {
      {"open=1:EACCES", true, false},   {"open=1+:EACCES", true, false},
      {"open=1:EIO", true, false},      {"alloc=1", true, false},
      {"open=1:ENOENT", true, false},    // the file is there after all
      {"open=1:EACCES", false, true},    // and here it is not
      {"open=1+:EACCES", false, false},  // cannot tell: nothing is written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + (c.file_there ? ", file there" : ", no file"));
    SessionFixture fixture;
    if (c.file_there) testing::write_file("KESTO.TXT", "DIARY\r\nA:\\OLD\r\n");
    fixture.peer.send_empty();  // the final wait
    ASSERT_TRUE(fixture.platform.configure(c.faults));
    std::string request = "\x03NEW";
    const long live = fixture.platform.live_allocations();
    const Status s = handle_save_default(fixture.session, REQ_SAVE_DEFAULT_NAME,
                                         reinterpret_cast<std::uint8_t*>(request.data()),
                                         static_cast<int>(request.size()));
    EXPECT_EQ(fixture.platform.live_allocations(), live) << "no file left open";
    if (c.saved) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(testing::read_file("KESTO.TXT"), "NEW\r\n\r\n");
      continue;
    }
    EXPECT_EQ(s.family(), Family::abort);
    EXPECT_EQ(s.abort_code(), FILE_CANNOT_OPEN);
    EXPECT_EQ(fixture.platform.err, "") << "an open for reading has no message";
    if (c.file_there) {
      EXPECT_EQ(testing::read_file("KESTO.TXT"), "DIARY\r\nA:\\OLD\r\n");
    } else {
      EXPECT_FALSE(testing::file_exists("KESTO.TXT"));
    }
    const std::vector<std::string> left =
        c.file_there ? std::vector<std::string>{"KESTO.TXT"} : std::vector<std::string>{};
    EXPECT_EQ(testing::directory_names("."), left) << "nothing left behind";
  }
}

}  // namespace
}  // namespace kesto
