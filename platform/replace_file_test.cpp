#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Disk calls that fail the nth call of one kind, or run a hook before it.
class TestCalls : public DiskCalls {
 public:
  enum Kind { kWrite, kSync, kLink, kRename, kLock, kKinds };
  void fail(Kind kind, int nth, int error) { faults_[kind] = {nth, error}; }
  void before(Kind kind, int nth, std::function<void()> hook) { hooks_[kind] = {nth, hook}; }
  int made(Kind kind) const { return counts_[kind]; }

  ssize_t write(int fd, const void* data, std::size_t count) override {
    return step(kWrite) ? DiskCalls::write(fd, data, count) : -1;
  }
  int fsync(int fd) override { return step(kSync) ? DiskCalls::fsync(fd) : -1; }
  int link(int dir, const char* from, const char* to) override {
    return step(kLink) ? DiskCalls::link(dir, from, to) : -1;
  }
  int rename(int dir, const char* from, const char* to) override {
    return step(kRename) ? DiskCalls::rename(dir, from, to) : -1;
  }
  int lock(int fd) override { return step(kLock) ? DiskCalls::lock(fd) : -1; }

 private:
  // False (errno set) for the call to break.
  bool step(Kind kind) {
    const int n = ++counts_[kind];
    if (auto hook = hooks_.find(kind); hook != hooks_.end() && hook->second.first == n) {
      const std::function<void()> run = hook->second.second;
      run();
    }
    if (auto fault = faults_.find(kind); fault != faults_.end() && fault->second.first == n) {
      errno = fault->second.second;
      return false;
    }
    return true;
  }
  int counts_[kKinds] = {};
  std::map<int, std::pair<int, int>> faults_;
  std::map<int, std::pair<int, std::function<void()>>> hooks_;
};

class ReplaceFileTest : public ::testing::Test {
 protected:
  ReplaceFileTest() {
    write_file("DIARY.TXT", "old\r\n");
    chmod("DIARY.TXT", 0640);
  }
  ReplaceOptions with_backups(int backups) {
    ReplaceOptions options;
    options.backups = backups;
    options.calls = &calls;
    options.warn = [this](const std::string& text) { warnings.push_back(text); };
    return options;
  }
  // The replacement's own files left in the directory.
  std::vector<std::string> leftovers(const std::string& directory = ".") {
    std::vector<std::string> found;
    for (const std::string& name : directory_names(directory)) {
      if (name.rfind(".kesto-", 0) == 0) found.push_back(name);
    }
    return found;
  }

  TempDir dir;
  TestCalls calls;
  std::vector<std::string> warnings;
};

TEST_F(ReplaceFileTest, ReplacesKeepingModeAndBackupsNewestFirst) {
  for (const char* data : {"one\r\n", "two\r\n", "three\r\n"}) {
    ASSERT_TRUE(replace_file("DIARY.TXT", data, with_backups(2)).ok());
  }
  EXPECT_EQ(read_file("DIARY.TXT"), "three\r\n");
  EXPECT_EQ(mode_of("DIARY.TXT"), 0640u);
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), "two\r\n");
  EXPECT_EQ(read_file("DIARY.TXT.~2~"), "one\r\n");
  EXPECT_EQ(directory_names("."),
            (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~"}));
  EXPECT_TRUE(warnings.empty());
}

// A store or an exported calendar that is a symbolic link stays one, and the
// file it names gets the new data (with its backups beside it).
TEST_F(ReplaceFileTest, ASymbolicLinkKeepsNamingTheFileReplaced) {
  fs::create_directory("real");
  fs::rename("DIARY.TXT", "real/DIARY.TXT");
  ASSERT_EQ(symlink("real/DIARY.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(symlink("NEW.TXT", "real/DANGLING.TXT"), 0);
  ASSERT_TRUE(replace_file("LINK.TXT", "new\r\n", with_backups(1)).ok());
  ASSERT_TRUE(replace_file(dir.path() + "/real/DANGLING.TXT", "made\r\n", with_backups(1)).ok());
  EXPECT_EQ(fs::read_symlink("LINK.TXT").string(), "real/DIARY.TXT");
  EXPECT_EQ(read_file("real/DIARY.TXT"), "new\r\n");
  EXPECT_EQ(mode_of("real/DIARY.TXT"), 0640u);
  EXPECT_EQ(read_file("real/DIARY.TXT.~1~"), "old\r\n");
  EXPECT_EQ(read_file("real/NEW.TXT"), "made\r\n");
  EXPECT_EQ(directory_names("real"),
            (std::vector<std::string>{"DANGLING.TXT", "DIARY.TXT", "DIARY.TXT.~1~", "NEW.TXT"}));
}

TEST_F(ReplaceFileTest, WhatCannotBeReplacedIsRefusedAndLeftAlone) {
  fs::create_directory("SUB");
  write_file("RO.TXT", "read only\r\n");
  chmod("RO.TXT", 0444);
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  ASSERT_EQ(symlink("LOOP", "LOOP"), 0);
  const struct {
    const char* path;
    int error;
  } cases[] = {{"SUB", EISDIR}, {"PIPE", EACCES}, {"LOOP", ELOOP}, {"NO/SUCH.TXT", ENOENT}};
  for (const auto& c : cases) {
    const ReplaceResult r = replace_file(c.path, "x", with_backups(1));
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  if (geteuid() != 0) {
    EXPECT_EQ(replace_file("RO.TXT", "x", with_backups(1)).error, EACCES);
  }
  EXPECT_EQ(read_file("RO.TXT"), "read only\r\n");
  EXPECT_TRUE(leftovers().empty());
}

// Whatever step fails, the old file is there as it was and nothing of the
// replacement is left. A backup that cannot be made is a warning only.
TEST_F(ReplaceFileTest, AFailedStepLeavesTheOldFileAndNothingElse) {
  const struct {
    TestCalls::Kind kind;
    int nth;
    int error;
    bool replaced;
    std::vector<std::string> names;
  } cases[] = {
      {TestCalls::kWrite, 1, ENOSPC, false, {"DIARY.TXT", "DIARY.TXT.~1~"}},
      {TestCalls::kSync, 1, EIO, false, {"DIARY.TXT", "DIARY.TXT.~1~"}},
      {TestCalls::kLock, 1, ENOLCK, false, {"DIARY.TXT", "DIARY.TXT.~1~"}},
      // Without a hard link the old file itself becomes NAME.~1~.
      {TestCalls::kLink, 1, EPERM, true, {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~"}},
      // The first rename moves ~1~ up; without it the new backup replaces ~1~.
      {TestCalls::kRename, 1, EIO, true, {"DIARY.TXT", "DIARY.TXT.~1~"}},
      // The last rename puts the new file in place (the backups have moved).
      {TestCalls::kRename, 3, EIO, false, {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " call " << c.nth);
    write_file("DIARY.TXT", "old\r\n");
    write_file("DIARY.TXT.~1~", "older\r\n");
    unlink("DIARY.TXT.~2~");
    calls = TestCalls();
    calls.fail(c.kind, c.nth, c.error);
    const ReplaceResult r = replace_file("DIARY.TXT", "new\r\n", with_backups(2));
    EXPECT_EQ(r.ok(), c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(read_file("DIARY.TXT"), c.replaced ? "new\r\n" : "old\r\n");
    if (c.replaced) {
      EXPECT_EQ(read_file("DIARY.TXT.~1~"), "old\r\n");
    }
    EXPECT_EQ(directory_names("."), c.names);
  }
  EXPECT_EQ(warnings.size(), 1u) << "the backup that could not move up";
}

// Two names of one file: an old file that already is NAME.~1~ (a second
// replacement of the same old file) is kept once, and the rename between
// two names of it, which does nothing, leaves no second name behind.
TEST_F(ReplaceFileTest, AnOldFileThatAlreadyIsTheFirstBackupIsKeptOnce) {
  ASSERT_EQ(link("DIARY.TXT", "DIARY.TXT.~1~"), 0);
  ASSERT_TRUE(replace_file("DIARY.TXT", "new\r\n", with_backups(3)).ok());
  EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), "old\r\n");
  EXPECT_EQ(directory_names("."), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));

  // Two replacements of one old file: the second is committed whole while
  // the first has linked the old file and moved the backups up.
  write_file("DIARY.TXT", "old\r\n");
  unlink("DIARY.TXT.~1~");
  unlink("DIARY.TXT.~2~");
  calls = TestCalls();
  Replacement second;
  calls.before(TestCalls::kRename, 1, [&] {
    ReplaceOptions plain = with_backups(3);
    plain.calls = nullptr;
    ASSERT_TRUE(second.begin("DIARY.TXT", plain).ok());
    ASSERT_EQ(::write(second.fd(), "second\r\n", 8), 8);
    ASSERT_TRUE(second.commit().ok());
  });
  ASSERT_TRUE(replace_file("DIARY.TXT", "first\r\n", with_backups(3)).ok());
  EXPECT_EQ(calls.made(TestCalls::kRename), 2);
  EXPECT_EQ(read_file("DIARY.TXT"), "first\r\n");
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), "old\r\n");
  EXPECT_EQ(directory_names("."), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
}

// The directory is the one resolved when the replacement began: a directory
// renamed away and replaced by a symbolic link to another one meanwhile
// changes nothing there.
TEST_F(ReplaceFileTest, EveryStepWorksInTheDirectoryOpenedAtTheStart) {
  fs::create_directory("SUB");
  fs::create_directory("OUTSIDE");
  write_file("SUB/D.TXT", "inside\r\n");
  write_file("OUTSIDE/D.TXT", "outside\r\n");
  write_file("OUTSIDE/D.TXT.~1~", "outside backup\r\n");
  Replacement replacement;
  ASSERT_TRUE(replacement.begin("SUB/D.TXT", with_backups(3)).ok());
  ASSERT_EQ(::write(replacement.fd(), "new\r\n", 5), 5);
  fs::rename("SUB", "MOVED");
  ASSERT_EQ(symlink("OUTSIDE", "SUB"), 0);
  ASSERT_TRUE(replacement.commit().ok());
  EXPECT_EQ(read_file("OUTSIDE/D.TXT"), "outside\r\n");
  EXPECT_EQ(directory_names("OUTSIDE"), (std::vector<std::string>{"D.TXT", "D.TXT.~1~"}));
  EXPECT_EQ(read_file("MOVED/D.TXT"), "new\r\n");
  EXPECT_EQ(read_file("MOVED/D.TXT.~1~"), "inside\r\n");
  EXPECT_TRUE(leftovers("MOVED").empty());
}

TEST_F(ReplaceFileTest, AbandonedOrDestroyedItLeavesTheOldFile) {
  {
    Replacement dropped;
    ASSERT_TRUE(dropped.begin("DIARY.TXT", with_backups(1)).ok());
    ASSERT_EQ(::write(dropped.fd(), "x", 1), 1);
  }
  Replacement abandoned;
  ASSERT_TRUE(abandoned.begin("DIARY.TXT", with_backups(1)).ok());
  abandoned.abandon();
  EXPECT_FALSE(abandoned.active());
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(directory_names("."), std::vector<std::string>{"DIARY.TXT"});
}

// Leftovers of dead replacements go; those of a live one (which holds its
// new file locked) and names that are not a replacement's stay.
TEST_F(ReplaceFileTest, TheNextReplacementRemovesTheLeftoversOfDeadOnesOnly) {
  Replacement live;
  ASSERT_TRUE(live.begin("OTHER.TXT", with_backups(1)).ok());
  const std::vector<std::string> live_files = leftovers();
  ASSERT_EQ(live_files.size(), 1u);
  write_file(live_files[0] + ".old", "the live one's old file\r\n");
  for (const char* name : {".kesto-dead01", ".kesto-dead01.old", ".kesto-orphan.old",
                           ".kesto-short", ".kesto-toolong1", "kesto-dead02"}) {
    write_file(name, "left\r\n");
  }
  ASSERT_TRUE(replace_file("DIARY.TXT", "new\r\n", with_backups(1)).ok());
  std::vector<std::string> kept{
      live_files[0], live_files[0] + ".old", ".kesto-short", ".kesto-toolong1",
      "DIARY.TXT",   "DIARY.TXT.~1~",        "kesto-dead02"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(directory_names("."), kept);
  ASSERT_EQ(::write(live.fd(), "other\r\n", 7), 7);
  unlink((live_files[0] + ".old").c_str());
  EXPECT_TRUE(live.commit().ok());
  EXPECT_EQ(read_file("OTHER.TXT"), "other\r\n");
}

// SIGINT, SIGTERM and SIGHUP during a replacement take effect once it has
// ended: the process ends with the new file in place and nothing else left.
TEST_F(ReplaceFileTest, AnEndingSignalInTheMiddleTakesEffectAfterTheReplacement) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          TestCalls signalling;
          signalling.before(TestCalls::kSync, 1, [number] { kill(getpid(), number); });
          ReplaceOptions options;
          options.calls = &signalling;
          const ReplaceResult r = replace_file("DIARY.TXT", "new\r\n", options);
          std::exit(r.ok() ? 3 : 4);  // reached only if the signal was lost
        },
        ::testing::KilledBySignal(number), "");
    EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
    EXPECT_EQ(directory_names("."), std::vector<std::string>{"DIARY.TXT"});
    write_file("DIARY.TXT", "old\r\n");
  }
}

// Past the file-size limit the write fails (EFBIG, a full disk) instead of
// SIGXFSZ ending the process, and the old file stays.
TEST_F(ReplaceFileTest, AFileSizeLimitIsAFullDiskAndLeavesNothing) {
  EXPECT_EXIT(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 4;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
        const ReplaceResult r = replace_file("DIARY.TXT", "0123456789", ReplaceOptions{});
        std::exit(r.disk_full() && r.error == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(directory_names("."), std::vector<std::string>{"DIARY.TXT"});
}

}  // namespace
}  // namespace kesto
