// The line scans of KESTO.TXT and the slash turning, on a real server state;
// the requests themselves are driven through the real binary in
// tests/integration/defaults_test.cpp.
#include "defaults/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/support/state_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::StateFixture;

std::string bytes_to_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class DefaultsScanTest : public ::testing::Test {
 protected:
  // Puts the line where the handlers read it and starts a scan over it.
  DefaultsScan start(const std::string& line) {
    std::memcpy(fixture.state.packet + 1, line.data(), line.size());
    DefaultsScan scan;
    start_defaults_scan(fixture.state, scan, static_cast<int>(line.size()));
    return scan;
  }
  std::string taken(const DefaultsScan& scan) {
    return std::string(reinterpret_cast<const char*>(fixture.state.packet + 1),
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

  StateFixture fixture;
};

TEST_F(DefaultsScanTest, StartSkipsEveryByteUpToBlankAndStopsAtTheEnd) {
  const std::string line("\x00\x09\x1f \x21rest", 9);
  DefaultsScan scan = start(line);
  EXPECT_EQ(scan.source, fixture.state.packet + 1 + 4);  // stops on byte 33, '!'
  EXPECT_EQ(scan.destination, fixture.state.packet + 1);
  EXPECT_EQ(scan.end, fixture.state.packet + 1 + 9);
  EXPECT_EQ(scan.taken, 0);

  scan = start("    ");
  EXPECT_EQ(scan.source, scan.end);
}

TEST_F(DefaultsScanTest, StartClampsALengthOutsideALine) {
  DefaultsScan scan;
  start_defaults_scan(fixture.state, scan, -1);
  EXPECT_EQ(scan.end, fixture.state.packet + 1);
  start_defaults_scan(fixture.state, scan, 1000);
  EXPECT_EQ(scan.end, fixture.state.packet + 1 + 256);
}

TEST_F(DefaultsScanTest, NameIsALetterThenLettersAndDigitsUpToEight) {
  const struct {
    std::string line, name;
  } cases[] = {
      {"   diary7 old", "diary7"},
      {"7abc", ""},
      {"_abc", ""},
      {"ABCDEFGHIJK", "ABCDEFGH"},
      {"abcdefg9", "abcdefg9"},
      {"x1y2z3w4v5", "x1y2z3w4"},
      {"ab-cd", "ab"},
      {"Q", "Q"},
      {"", ""},
      {"   ", ""},
      {"\x82te", ""},  // code page 437 e-acute is no ASCII letter
      {"te\x82", "te"},
      {std::string(256, 'N'), "NNNNNNNN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.line), c.name) << "line \"" << c.line << "\"";
  }
}

TEST_F(DefaultsScanTest, PathIsTheRestUpToEightyWithSlashesForBackslashes) {
  const std::string hundred = std::string(50, 'a') + std::string(50, 'b');
  const struct {
    std::string line, path;
  } cases[] = {
      {"  D:\\DATA\\MY.TXT", "D:/DATA/MY.TXT"},
      {"D:\\X  ", "D:/X  "},  // blanks after the path are sent
      {" a b\\c", "a b/c"},
      {"already/slashed", "already/slashed"},
      {hundred, hundred.substr(0, 80)},
      {"", ""},
      {"  \t ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_of(c.line), c.path) << "line \"" << c.line << "\"";
  }
}

TEST_F(DefaultsScanTest, SendPutsTheCountBeforeTheBytesTaken) {
  DefaultsScan scan = start("  D:\\A");
  scan_default_path(scan);
  send_defaults_scan(fixture.state, scan);
  Received got = fixture.peer.receive();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.bytes, (Bytes{4, 'D', ':', '/', 'A'}));

  scan = start("9");
  scan_default_name(scan);
  send_defaults_scan(fixture.state, scan);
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

// What only the process itself can show: the handlers leave no file open and
// file_kind names the kind of the file that was open.
TEST(DefaultsHandlers, LeaveNoFileOpenAndTellTheKindThatWasOpen) {
  StateFixture fixture;
  testing::write_file("KESTO.TXT", "NAME\r\nC:\\P\r\n");
  ::mkdir("SUB", 0755);
  testing::write_file("SUB/APPTS.DAT", std::string(31, 'x'));
  for (int i = 0; i < 3; ++i) fixture.peer.send_empty();  // ack, final wait, final wait

  fixture.state.file_kind = 1;
  handle_load_defaults(fixture.state);
  EXPECT_EQ(fixture.state.pc_file, -1);
  EXPECT_EQ(fixture.state.file_kind, 0);

  char name[] = "SUB/APPTS.DAT";
  handle_check_file(fixture.state, 1, name);
  EXPECT_EQ(fixture.state.pc_file, -1);
  EXPECT_EQ(fixture.state.file_kind, 1);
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
    StateFixture fixture;
    testing::write_file("KESTO.TXT", "DIARY\r\nA:\\OLD\r\n");
    fixture.peer.send_empty();  // the final wait
    std::string request = std::string(1, static_cast<char>(c.value.size())) + c.value;
    handle_save_default(fixture.state, c.code, reinterpret_cast<std::uint8_t*>(request.data()),
                        static_cast<int>(request.size()));
    EXPECT_EQ(testing::read_file("KESTO.TXT"), c.after);
    EXPECT_EQ(fixture.state.pc_file, -1);
    Received stored = fixture.peer.receive();
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored.bytes.empty());
  }
}

}  // namespace
}  // namespace kesto
