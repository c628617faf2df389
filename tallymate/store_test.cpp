/*
 * Runs load_store, save_store and default_store_path against real files, each test in a temporary
 * directory of its own. Failures are judged twice: by the returned value or error text, and by
 * reading the disk afterwards to see that what stood there is unchanged and nothing is left over.
 * The tests share only the constant block below. The last one changes the environment of the whole
 * process and so has to put it back.
 */
#include "tallymate/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace kesto::tallymate {
namespace {

using kesto::testing::directory_names;
using kesto::testing::read_file;
using kesto::testing::TempDir;
using kesto::testing::write_file;

// One entry, its text the five letters. A diary without entries is the single byte 0, as the tests
// below use it.
const Bytes kBlock{5, 88, 0, 14, 12, 0, 0, 'L', 'u', 'n', 'c', 'h', 0};

TEST(Store, AMissingFileIsAnEmptyDiary) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(load_store(dir.path() + "/none", error), Bytes{0});
}

TEST(Store, SavedBlockIsTheFileByteForByte) {
  TempDir dir;
  const std::string path = dir.path() + "/deep/er/diary";  // directories are made
  EXPECT_EQ(save_store(path, kBlock), "");
  EXPECT_EQ(read_file(path), std::string(kBlock.begin(), kBlock.end()));
  std::string error;
  EXPECT_EQ(load_store(path, error), kBlock);
  EXPECT_EQ(save_store(path, Bytes{0}), "");
  // Built by length, because the literal "\0" would convert to an empty string.
  EXPECT_EQ(read_file(path), std::string(1, '\0'));
  EXPECT_EQ(directory_names(dir.path() + "/deep/er"), std::vector<std::string>{"diary"});
}

TEST(Store, ADamagedFileIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.path() + "/diary";
  // An empty file is damaged, unlike a missing one, and so is a second zero after the empty block.
  // The explicit lengths keep the zero bytes in the strings.
  for (const std::string& damaged :
       {std::string(""), std::string("\x09garbage", 8), std::string("\x00\x00", 2)}) {
    write_file(path, damaged);
    std::string error;
    EXPECT_EQ(load_store(path, error), std::nullopt);
    EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
    EXPECT_EQ(read_file(path), damaged);
  }
}

TEST(Store, AFailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
  TempDir dir;
  // A directory in the store's place: the new file cannot take its name.
  const std::string path = dir.path() + "/diary";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  write_file(path + "/keep", "x");
  const std::string error = save_store(path, kBlock);
  EXPECT_NE(error.find("cannot write the diary"), std::string::npos) << error;
  EXPECT_EQ(read_file(path + "/keep"), "x");
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"diary"});
}

TEST(Store, ASaveIntoAPathUnderAFileFails) {
  TempDir dir;
  write_file(dir.path() + "/file", "x");
  EXPECT_NE(save_store(dir.path() + "/file/diary", kBlock), "");
  EXPECT_EQ(read_file(dir.path() + "/file"), "x");
}

TEST(Store, DefaultPathFollowsXdgDataHomeThenHome) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned; afterwards the two
  // pointers serve only as "was set" flags.
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  setenv("XDG_DATA_HOME", "/data", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_store_path(), "/data/tallymate/diary");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(default_store_path(), "/home/u/.local/share/tallymate/diary");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_store_path(), "/home/u/.local/share/tallymate/diary");
  unsetenv("HOME");
  EXPECT_EQ(default_store_path(), "");
  // Both variables are unset by now, so one that was not set at the start needs no step.
  if (xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kesto::tallymate
