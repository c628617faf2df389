#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A current directory and a drive D beside it, with a few files in each:
//   diary.txt  WORK/X.TXT  sub/Inner/File.Txt  Dup.txt  DUP.TXT  <0x82>.txt
//   ddrive/X.TXT  ddrive/Sub
class DosNamesTest : public ::testing::Test {
 protected:
  DosNamesTest() : current(dir.path() + "/cur"), drive_d(dir.path() + "/ddrive") {
    fs::create_directories(current + "/WORK");
    fs::create_directories(current + "/sub/Inner");
    fs::create_directories(drive_d + "/Sub");
    for (const char* name :
         {"diary.txt", "WORK/X.TXT", "sub/Inner/File.Txt", "Dup.txt", "DUP.TXT", "\x82.txt"}) {
      write_file(current + "/" + name, "x");
    }
    write_file(drive_d + "/X.TXT", "d");
  }

  ResolvedName resolve(const char* name) {
    return resolve_dos_name(
        name,
        [this](const char* variable) -> std::optional<std::string> {
          auto found = env.find(variable);
          if (found == env.end()) return std::nullopt;
          return found->second;
        },
        current);
  }

  TempDir dir;
  std::string current;
  std::string drive_d;
  std::map<std::string, std::string> env;
};

TEST_F(DosNamesTest, MapsNamesToExistingEntriesOfTheCurrentDirectory) {
  const struct {
    const char* dos_name;
    const char* path;  // below the current directory
  } cases[] = {
      {"DIARY.TXT", "diary.txt"},
      {"diary.txt", "diary.txt"},
      {"C:\\WORK\\X.TXT", "WORK/X.TXT"},
      {"c:/work/x.txt", "WORK/X.TXT"},
      {"\\WORK\\X.TXT", "WORK/X.TXT"},
      {"WORK//x.TXT", "WORK/X.TXT"},
      {"SUB\\INNER\\FILE.TXT", "sub/Inner/File.Txt"},
      {"sub/./inner/file.txt", "sub/Inner/File.Txt"},
      {"SUB\\..\\DIARY.TXT", "diary.txt"},
      {"SUB\\INNER\\..\\..\\WORK\\X.TXT", "WORK/X.TXT"},
      {"Dup.txt", "Dup.txt"},    // the exact name wins
      {"dup.TXT", "DUP.TXT"},    // of two matches the least in byte order
      {"\x82.TXT", "\x82.txt"},  // bytes above 127 pass through; ASCII still folds
      {"D:/X.TXT", "X.TXT"},     // drive D not mapped: the current directory
      {"New.Txt", "New.Txt"},    // a new file keeps its case
      {"SUB\\Brand New", "sub/Brand New"},
      {"\x90.txt", "\x90.txt"},  // É does not match é: only ASCII letters fold
  };
  for (const auto& c : cases) {
    const ResolvedName resolved = resolve(c.dos_name);
    EXPECT_EQ(resolved.dos_error, 0) << c.dos_name;
    EXPECT_EQ(resolved.path, current + "/" + c.path) << c.dos_name;
  }
}

TEST_F(DosNamesTest, DriveLetterSelectsItsMappedDirectory) {
  env["KSDRIVE_D"] = drive_d;
  for (const char* name : {"D:/X.TXT", "d:\\x.txt", "D:X.TXT", "D:\\SUB\\..\\X.TXT"}) {
    const ResolvedName resolved = resolve(name);
    EXPECT_EQ(resolved.dos_error, 0) << name;
    EXPECT_EQ(resolved.path, drive_d + "/X.TXT") << name;
  }
  // Only drive D is mapped; C is still the current directory.
  EXPECT_EQ(resolve("C:\\DIARY.TXT").path, current + "/diary.txt");
}

TEST_F(DosNamesTest, RefusesNamesThatLeaveTheDriveOrNameNoFile) {
  env["KSDRIVE_D"] = drive_d;
  env["KSDRIVE_Q"] = dir.path() + "/no-such-directory";
  const char* refused[] = {
      "..\\..\\etc\\passwd",     // above the current directory
      "..\\cur\\diary.txt",      // above it, even to come back
      "D:\\..\\cur\\DIARY.TXT",  // above the drive's directory
      "SUB\\..\\..\\DIARY.TXT",
      "NOPE\\X.TXT",       // a missing directory
      "DIARY.TXT\\X.TXT",  // a file used as a directory
      "Q:\\X.TXT",         // a drive mapped to a missing directory
      "",
      "C:",
      "\\",
      "WORK\\",
      "WORK/",
      "SUB\\.",
      "SUB\\..",
  };
  for (const char* name : refused) {
    const ResolvedName resolved = resolve(name);
    EXPECT_EQ(resolved.dos_error, 3) << name;
    EXPECT_EQ(resolved.path, "") << name;
  }
}

}  // namespace
}  // namespace kesto
