#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::TempDir;
using testing::write_file;

// XDG_RUNTIME_DIR set to a directory of the test's while it lives.
class RuntimeDirectory {
 public:
  explicit RuntimeDirectory(const std::string& path) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDirectory() {
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeDirectory(const RuntimeDirectory&) = delete;
  RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

 private:
  std::optional<std::string> old_;
};

// Disk calls whose lock runs a hook first.
class HookedCalls : public DiskCalls {
 public:
  std::function<void()> before_lock;
  int lock(int fd) override {
    if (before_lock) std::exchange(before_lock, nullptr)();
    return DiskCalls::lock(fd);
  }
};

class FileLockTest : public ::testing::Test {
 protected:
  FileLockTest() { fs::create_directory("run"); }
  std::string locks() const { return dir.path() + "/run/kesto"; }

  TempDir dir;
  RuntimeDirectory runtime{dir.path() + "/run"};
};

// The same file, by its name, through a link, through a chain of links, or
// by the directory it lies in: one key, one lock file name.
TEST_F(FileLockTest, EveryWayToTheFileGivesTheSameKey) {
  fs::create_directory("real");
  write_file("real/M.TXT", "");
  ASSERT_EQ(symlink("real/M.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(symlink((dir.path() + "/LINK.TXT").c_str(), "CHAIN.TXT"), 0);
  struct stat real {};
  ASSERT_EQ(stat("real", &real), 0);
  const int directory = open("real", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const std::optional<LockKey> at = lock_key_at(directory, "M.TXT");
  close(directory);
  ASSERT_TRUE(at.has_value());
  char expected[64];
  std::snprintf(expected, sizeof expected, "file-%llx-%llx-M.TXT.lock",
                static_cast<unsigned long long>(real.st_dev),
                static_cast<unsigned long long>(real.st_ino));
  EXPECT_EQ(lock_file_name(*at), expected);
  for (const char* path : {"real/M.TXT", "LINK.TXT", "CHAIN.TXT", "real/../real/M.TXT"}) {
    const std::optional<LockKey> key = lock_key_of_path(path);
    ASSERT_TRUE(key.has_value()) << path;
    EXPECT_EQ(lock_file_name(*key), expected) << path;
  }
}

TEST(LockFileName, OtherBytesAreEscapedAndLongNamesHashed) {
  const LockKey key{0x801, 0x2a, "a b%\xe9.txt"};
  EXPECT_EQ(lock_file_name(key), "file-801-2a-a%20b%25%E9.txt.lock");
  // Past 160 bytes: the FNV-1a hash of the name (of 161 letters "x" here).
  EXPECT_EQ(lock_file_name(LockKey{1, 2, std::string(161, 'x')}),
            "file-1-2-#b3d760051575ac87.lock");
  EXPECT_EQ(lock_file_name(LockKey{1, 2, std::string(160, 'x')}),
            "file-1-2-" + std::string(160, 'x') + ".lock");
}

TEST_F(FileLockTest, ASecondHolderFindsItBusyUntilTheFirstLetsGo) {
  write_file("M.TXT", "");
  FileLock first;
  ASSERT_EQ(first.acquire_path("M.TXT", 0), LockResult::locked);
  EXPECT_EQ(directory_names(locks()).size(), 1u);
  FileLock second;
  EXPECT_EQ(second.acquire_path("M.TXT", 0), LockResult::busy);
  EXPECT_EQ(second.acquire_path("M.TXT", 20), LockResult::busy) << "after a short wait";
  FileLock other;
  EXPECT_EQ(other.acquire_path("OTHER.TXT", 0), LockResult::locked) << "another file's lock";
  first.release();
  other.release();
  EXPECT_TRUE(directory_names(locks()).empty()) << "a lock file goes with its lock";
  EXPECT_EQ(second.acquire_path("M.TXT", 0), LockResult::locked);
}

// A waiter that opened the lock file before its holder removed it gets its
// lock on a file nobody else can reach: it makes the lock file anew, and a
// third one is kept out.
TEST_F(FileLockTest, ALockOnARemovedLockFileIsTakenAgain) {
  FileLock first;
  ASSERT_EQ(first.acquire_path("M.TXT", 0), LockResult::locked);
  HookedCalls calls;
  calls.before_lock = [&] { first.release(); };
  FileLock second;
  ASSERT_EQ(second.acquire_path("M.TXT", 0, &calls), LockResult::locked);
  EXPECT_EQ(directory_names(locks()).size(), 1u);
  FileLock third;
  EXPECT_EQ(third.acquire_path("M.TXT", 0), LockResult::busy);
}

TEST_F(FileLockTest, TheLockDirectoryMustBeTheUsersAlone) {
  fs::create_directory(locks());
  chmod(locks().c_str(), 0770);
  FileLock lock;
  EXPECT_EQ(lock.acquire_path("M.TXT", 0), LockResult::failed);
  chmod(locks().c_str(), 0700);
  EXPECT_EQ(lock.acquire_path("M.TXT", 0), LockResult::locked);
  EXPECT_EQ(lock_directory(), locks());
}

// A child handed the lock's descriptor (KESTO_LOCK_FD) works under the
// parent's lock; without it, it waits as anyone else.
TEST_F(FileLockTest, AChildTakesOverTheLockItWasHanded) {
  FileLock parent;
  ASSERT_EQ(parent.acquire_path("M.TXT", 0), LockResult::locked);
  const auto child = [&](const char* inherited) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (inherited != nullptr) setenv(kInheritedLockVariable, inherited, 1);
      FileLock lock;
      const LockResult result = lock.acquire_path("M.TXT", 0);
      const bool took_over = result == LockResult::locked && lock.inherited();
      lock.release();
      _exit(took_over ? 0 : result == LockResult::busy ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(child(std::to_string(parent.descriptor()).c_str()), 0);
  EXPECT_EQ(child(nullptr), 1);
  EXPECT_EQ(child("2"), 1) << "a descriptor that is not the lock file";
  EXPECT_EQ(child("x"), 1);
  // The child's release left the parent's lock and its file.
  EXPECT_EQ(directory_names(locks()).size(), 1u);
  FileLock other;
  EXPECT_EQ(other.acquire_path("M.TXT", 0), LockResult::busy);
}

}  // namespace
}  // namespace kesto
