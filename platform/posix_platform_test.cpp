#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  // Writes all of `data` to a new handle of `name`, as the file layer would.
  int create_with(const char* name, const std::string& data, CreateKind kind) {
    const OpenResult created = platform.create_file(name, kind);
    EXPECT_TRUE(created.ok()) << name;
    EXPECT_GE(created.handle, 5) << name;
    const IoResult written = platform.write_file(created.handle, data.data(), data.size());
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.count, data.size());
    return created.handle;
  }

  TempDir dir;
  PosixPlatform platform;
};

TEST_F(PosixPlatformTest, HandlesStartAtFiveAndAreReusedAfterClose) {
  write_file("A.TXT", "abc");
  const int first = platform.open_file("A.TXT", FileAccess::read_only).handle;
  const int second = platform.open_file("a.txt", FileAccess::read_write).handle;
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  char buffer[8];
  EXPECT_EQ(platform.read_file(second, buffer, sizeof buffer).count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  const IoResult at_end = platform.read_file(second, buffer, sizeof buffer);
  EXPECT_TRUE(at_end.ok());
  EXPECT_EQ(at_end.count, 0u);
  EXPECT_EQ(platform.close_file(first).dos_error, 0);
  EXPECT_EQ(platform.open_file("A.TXT", FileAccess::read_only).handle, first);
}

TEST_F(PosixPlatformTest, UnknownHandlesAreInvalidHandles) {
  char buffer[4] = {};
  for (int handle : {-1, 0, 1, 2, 4, 5, 99}) {
    EXPECT_EQ(platform.read_file(handle, buffer, sizeof buffer).dos_error, 6) << handle;
    EXPECT_EQ(platform.write_file(handle, buffer, sizeof buffer).dos_error, 6) << handle;
    EXPECT_EQ(platform.flush_file(handle).dos_error, 6) << handle;
    EXPECT_EQ(platform.close_file(handle).dos_error, 6) << handle;
  }
  write_file("A.TXT", "abc");
  const int handle = platform.open_file("A.TXT", FileAccess::read_only).handle;
  EXPECT_TRUE(platform.close_file(handle).ok());
  EXPECT_EQ(platform.close_file(handle).dos_error, 6) << "closed twice";
  EXPECT_EQ(platform.read_file(handle, buffer, sizeof buffer).dos_error, 6);
}

TEST_F(PosixPlatformTest, EachCallReportsItsOwnError) {
  const OpenResult missing = platform.open_file("MISSING.TXT", FileAccess::read_only);
  EXPECT_EQ(missing.dos_error, 2);
  EXPECT_EQ(missing.handle, -1);
  EXPECT_EQ(platform.open_file("NODIR\\X.TXT", FileAccess::read_only).dos_error, 3);
  EXPECT_EQ(platform.create_file("NODIR\\X.TXT", CreateKind::replace).dos_error, 3);
  write_file("A.TXT", "abc");
  const OpenResult opened = platform.open_file("A.TXT", FileAccess::read_only);
  EXPECT_TRUE(opened.ok());
  const IoResult written = platform.write_file(opened.handle, "x", 1);
  EXPECT_EQ(written.dos_error, 6) << "opened for reading only";
  EXPECT_FALSE(written.disk_full);
  EXPECT_EQ(written.count, 0u);
  platform.discard_file(opened.handle);
}

TEST_F(PosixPlatformTest, NamesAreDosNamesOnTheMappedDrives) {
  fs::create_directory("drive");
  write_file("A.TXT", "abc");
  setenv("KSDRIVE_D", (dir.path() + "/drive").c_str(), 1);
  const int handle = create_with("d:\\New.Txt", "x", CreateKind::replace);
  EXPECT_TRUE(platform.close_file(handle).ok());
  EXPECT_EQ(read_file("drive/New.Txt"), "x");
  EXPECT_EQ(platform.open_file("D:..\\A.TXT", FileAccess::read_only).dos_error, 3);
  unsetenv("KSDRIVE_D");
  EXPECT_GE(platform.open_file("D:a.txt", FileAccess::read_only).handle, 5) << "D unmapped";
}

// Nothing but a regular file is ever opened; a FIFO with no writer must not
// hang the open.
TEST_F(PosixPlatformTest, OnlyRegularFilesAreOpenedOrCreated) {
  fs::create_directory("SUB");
  ASSERT_EQ(mkfifo("PIPE", 0666), 0);
  for (const char* name : {"SUB", "PIPE", "pipe"}) {
    for (FileAccess access : {FileAccess::read_only, FileAccess::read_write}) {
      EXPECT_EQ(platform.open_file(name, access).dos_error, 5) << name;
    }
    for (CreateKind kind : {CreateKind::replace, CreateKind::in_place}) {
      EXPECT_EQ(platform.create_file(name, kind).dos_error, 5) << name;
    }
  }
  EXPECT_EQ(testing::directory_names(dir.path()), (std::vector<std::string>{"PIPE", "SUB"}));
}

// While a name is locked, its opens and creates reach the file that was
// locked, in the directory resolved then, whatever is renamed meanwhile;
// the lock is the one any program takes for that file (file_lock.h).
TEST_F(PosixPlatformTest, ALockedNameReachesTheFileItLocked) {
  fs::create_directory("SUB");
  write_file("SUB/D.TXT", "first\r\n");
  const LockAttempt lock = platform.lock_file("sub\\d.txt", 0);
  ASSERT_EQ(lock.result, LockResult::locked);
  FileLock other;
  EXPECT_EQ(other.acquire_path("SUB/D.TXT", 0), LockResult::busy);
  fs::rename("SUB", "MOVED");
  fs::create_directory("SUB");
  write_file("SUB/D.TXT", "second\r\n");

  char buffer[16] = {};
  const int reader = platform.open_file("sub\\d.txt", FileAccess::read_only).handle;
  EXPECT_EQ(platform.read_file(reader, buffer, sizeof buffer).count, 7u);
  EXPECT_EQ(std::string(buffer), "first\r\n");
  platform.discard_file(reader);
  EXPECT_TRUE(platform.close_file(create_with("sub\\d.txt", "new\r\n", CreateKind::replace)).ok());
  EXPECT_EQ(read_file("MOVED/D.TXT"), "new\r\n");
  EXPECT_EQ(read_file("MOVED/D.TXT.~1~"), "first\r\n");
  EXPECT_EQ(read_file("SUB/D.TXT"), "second\r\n");

  platform.unlock_file(lock.lock);
  EXPECT_EQ(other.acquire_path("MOVED/D.TXT", 0), LockResult::locked);
  other.release();
  EXPECT_TRUE(
      platform.close_file(create_with("sub\\d.txt", "again\r\n", CreateKind::replace)).ok());
  EXPECT_EQ(read_file("SUB/D.TXT"), "again\r\n");
  // A name that leads nowhere has no lock.
  const LockAttempt nowhere = platform.lock_file("NOSUCH\\D.TXT", 0);
  EXPECT_EQ(nowhere.result, LockResult::failed);
  EXPECT_EQ(nowhere.dos_error, 3);
}

class ReplaceTest : public PosixPlatformTest {
 protected:
  ReplaceTest() {
    write_file("DIARY.TXT", old_data);
    chmod("DIARY.TXT", 0640);
  }
  const std::string old_data = "old line 1\r\nold line 2\r\n";
};

TEST_F(ReplaceTest, CloseReplacesTheOldFileKeepingItsModeAndTheOldOneAsBackup) {
  const int handle = create_with("diary.txt", "new data\r\n", CreateKind::replace);
  EXPECT_EQ(read_file("DIARY.TXT"), old_data) << "untouched until the close";
  EXPECT_EQ(testing::directory_names(dir.path()).size(), 2u)
      << "the new file lies beside the old one";
  EXPECT_EQ(platform.close_file(handle).dos_error, 0);
  EXPECT_EQ(read_file("DIARY.TXT"), "new data\r\n");
  EXPECT_EQ(mode_of("DIARY.TXT"), 0640u);
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), old_data);
  EXPECT_EQ(mode_of("DIARY.TXT.~1~"), 0640u);
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
}

TEST_F(ReplaceTest, DiscardLeavesTheOldFile) {
  platform.discard_file(create_with("DIARY.TXT", "new data\r\n", CreateKind::replace));
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

TEST_F(ReplaceTest, DestructorDiscardsFilesStillOpen) {
  {
    PosixPlatform other;
    const int handle = other.create_file("DIARY.TXT", CreateKind::replace).handle;
    EXPECT_EQ(other.write_file(handle, "new", 3).count, 3u);
  }
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

TEST_F(ReplaceTest, NewFileGetsTheModeOfTheUmask) {
  const mode_t saved = umask(027);
  EXPECT_TRUE(platform.close_file(create_with("New.Txt", "x", CreateKind::replace)).ok());
  umask(saved);
  EXPECT_EQ(read_file("New.Txt"), "x");
  EXPECT_EQ(mode_of("New.Txt"), 0640u);
}

TEST_F(ReplaceTest, InPlaceWritesTheTargetItself) {
  const int handle = create_with("DIARY.TXT", "log\r\n", CreateKind::in_place);
  EXPECT_EQ(read_file("DIARY.TXT"), "log\r\n") << "emptied and written at once";
  platform.discard_file(handle);
  EXPECT_EQ(read_file("DIARY.TXT"), "log\r\n");
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

// A name that is a symbolic link: the file at the end of its links is
// replaced (the new file made beside it), the links stay as they were, and
// a dangling link's target is created. Discarding touches neither.
TEST_F(ReplaceTest, ASymbolicLinkKeepsNamingTheReplacedFile) {
  fs::create_directory("real");
  fs::rename("DIARY.TXT", "real/DIARY.TXT");
  ASSERT_EQ(symlink("real/DIARY.TXT", "LINK.TXT"), 0);
  ASSERT_EQ(symlink((dir.path() + "/LINK.TXT").c_str(), "CHAIN.TXT"), 0);
  ASSERT_EQ(symlink("NEW.TXT", "real/DANGLING.TXT"), 0);
  ASSERT_EQ(symlink("real/DANGLING.TXT", "TO_NEW.TXT"), 0);

  platform.discard_file(create_with("LINK.TXT", "dropped\r\n", CreateKind::replace));
  EXPECT_EQ(read_file("real/DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names("real"),
            (std::vector<std::string>{"DANGLING.TXT", "DIARY.TXT"}));

  EXPECT_TRUE(platform.close_file(create_with("link.txt", "one\r\n", CreateKind::replace)).ok());
  EXPECT_EQ(read_file("real/DIARY.TXT"), "one\r\n");
  EXPECT_EQ(mode_of("real/DIARY.TXT"), 0640u);
  EXPECT_TRUE(platform.close_file(create_with("CHAIN.TXT", "two\r\n", CreateKind::replace)).ok());
  EXPECT_EQ(read_file("real/DIARY.TXT"), "two\r\n");
  EXPECT_TRUE(
      platform.close_file(create_with("TO_NEW.TXT", "three\r\n", CreateKind::replace)).ok());
  EXPECT_EQ(read_file("real/NEW.TXT"), "three\r\n");

  EXPECT_EQ(fs::read_symlink("LINK.TXT").string(), "real/DIARY.TXT");
  EXPECT_EQ(fs::read_symlink("CHAIN.TXT").string(), dir.path() + "/LINK.TXT");
  EXPECT_EQ(fs::read_symlink("TO_NEW.TXT").string(), "real/DANGLING.TXT");
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"CHAIN.TXT", "LINK.TXT", "TO_NEW.TXT", "real"}));
  // The backups lie beside the file replaced, not beside the links: the one
  // of the first replacement has moved up to ~2~.
  EXPECT_EQ(testing::directory_names("real"),
            (std::vector<std::string>{"DANGLING.TXT", "DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~",
                                      "NEW.TXT"}));
  EXPECT_EQ(read_file("real/DIARY.TXT.~1~"), "one\r\n");
  EXPECT_EQ(read_file("real/DIARY.TXT.~2~"), old_data);
}

TEST_F(ReplaceTest, ALinkThatLeadsNowhereIsRefused) {
  ASSERT_EQ(symlink("LOOP_B.TXT", "LOOP_A.TXT"), 0);
  ASSERT_EQ(symlink("LOOP_A.TXT", "LOOP_B.TXT"), 0);
  const OpenResult created = platform.create_file("LOOP_A.TXT", CreateKind::replace);
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(created.handle, -1);
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"DIARY.TXT", "LOOP_A.TXT", "LOOP_B.TXT"}));
}

// Written in place (the warnings log), a name is never followed as a link:
// the file a link names is not emptied, and a missing one is not created.
TEST_F(ReplaceTest, InPlaceRefusesASymbolicLinkAndLeavesWhatItNames) {
  ASSERT_EQ(symlink("DIARY.TXT", "KESTO.LOG"), 0);
  ASSERT_EQ(symlink("MISSING.TXT", "OTHER.LOG"), 0);
  for (const char* name : {"KESTO.LOG", "OTHER.LOG"}) {
    EXPECT_EQ(platform.create_file(name, CreateKind::in_place).dos_error, 5) << name;
  }
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_FALSE(file_exists("MISSING.TXT"));
  // A regular file is still emptied before it is written.
  platform.discard_file(create_with("DIARY.TXT", "log\r\n", CreateKind::in_place));
  EXPECT_EQ(read_file("DIARY.TXT"), "log\r\n");
}

// Under a file-size limit (ulimit -f) a write past it stores what fits and
// reports a full disk; the process is not ended by SIGXFSZ.
TEST_F(ReplaceTest, AFileSizeLimitIsAFullDisk) {
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 10;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
        PosixPlatform limited;
        const int handle = limited.create_file("DIARY.TXT", CreateKind::replace).handle;
        const IoResult stored = limited.write_file(handle, "0123456789abcdef", 16);
        const bool full = stored.count == 10 && stored.disk_full && stored.dos_error == 8;
        const IoResult more = limited.write_file(handle, "x", 1);
        const bool still_full = more.count == 0 && more.disk_full && more.dos_error == 8;
        limited.discard_file(handle);
        std::exit(full && still_full ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

// A program without handlers of its own for the ending signals (kesto-ical)
// gets them only once its replacement has ended: the new file is in place
// and nothing is left. One with handlers (the server's end the link) gets
// them at once, in the middle of the replacement.
volatile sig_atomic_t g_signal_seen = 0;
TEST_F(ReplaceTest, EndingSignalsWaitForTheReplacementUnlessTheProgramHandlesThem) {
  EXPECT_EXIT(
      {
        PosixPlatform own;
        const int handle = own.create_file("DIARY.TXT", CreateKind::replace).handle;
        if (own.write_file(handle, "new\r\n", 5).count != 5) std::exit(2);
        raise(SIGTERM);
        (void)own.close_file(handle);
        std::exit(3);  // only if the signal was lost
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
  EXPECT_EXIT(
      {
        struct sigaction record {};
        record.sa_handler = [](int) { g_signal_seen = 1; };
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &record, nullptr);
        PosixPlatform own;
        const int handle = own.create_file("DIARY.TXT", CreateKind::replace).handle;
        raise(SIGTERM);
        const bool at_once = g_signal_seen == 1;
        own.discard_file(handle);
        std::exit(at_once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("DIARY.TXT"), "new\r\n");
}

// The file layer's way with a failed write: it stops and throws the file away.
// Whatever call fails, the PC file is afterwards the old one or the whole new
// one, and no temporary file is left behind.
TEST_F(ReplaceTest, AnyFailureLeavesTheOldFileOrTheWholeNewOne) {
  const std::string pieces[] = {"first piece\r\n", "second piece\r\n", "third piece\r\n"};
  const std::string new_data = pieces[0] + pieces[1] + pieces[2];
  for (int nth = 1; nth <= 5; ++nth) {
    for (int kind = 0; kind < 4; ++kind) {
      write_file("DIARY.TXT", old_data);
      FaultPlatform faults(platform);
      if (kind == 0) faults.short_write(nth);
      if (kind == 1) faults.fail_file_call(FileCall::write, nth, EIO);
      if (kind == 2) faults.fail_file_call(FileCall::close, nth, EIO);
      if (kind == 3) faults.fail_file_call(FileCall::create, nth, EACCES);
      const OpenResult created = faults.create_file("DIARY.TXT", CreateKind::replace);
      const int handle = created.handle;
      bool stored = created.ok();
      for (const std::string& piece : pieces) {
        if (!stored) break;
        const IoResult n = faults.write_file(handle, piece.data(), piece.size());
        stored = n.ok() && n.count == piece.size();
        if (!stored) {
          EXPECT_EQ(n.dos_error, kind == 0 ? 8 : 31);
          EXPECT_EQ(n.disk_full, kind == 0);
          faults.discard_file(handle);
        }
      }
      if (stored) stored = faults.close_file(handle).ok();
      SCOPED_TRACE(::testing::Message() << "kind " << kind << ", call " << nth);
      EXPECT_EQ(read_file("DIARY.TXT"), stored ? new_data : old_data);
      EXPECT_EQ(stored, kind == 3 ? nth > 1 : nth > (kind == 2 ? 1 : 3));
      // A replacement that failed has made no backup.
      std::vector<std::string> names{"DIARY.TXT"};
      if (stored) names.push_back("DIARY.TXT.~1~");
      EXPECT_EQ(testing::directory_names(dir.path()), names);
      unlink("DIARY.TXT.~1~");
    }
  }
}

// Sets KSBACKUPS (nullptr: unsets it) while it lives.
class BackupSetting {
 public:
  explicit BackupSetting(const char* value) {
    if (const char* old = std::getenv("KSBACKUPS")) old_ = old;
    set(value);
  }
  ~BackupSetting() { set(old_ ? old_->c_str() : nullptr); }
  BackupSetting(const BackupSetting&) = delete;
  BackupSetting& operator=(const BackupSetting&) = delete;

 private:
  static void set(const char* value) {
    if (value != nullptr) {
      setenv("KSBACKUPS", value, 1);
    } else {
      unsetenv("KSBACKUPS");
    }
  }
  std::optional<std::string> old_;
};

class BackupTest : public PosixPlatformTest {
 protected:
  // Replaces DIARY.TXT with data through the given platform: true when done.
  bool replace(Platform& through, const std::string& data) {
    const OpenResult created = through.create_file("DIARY.TXT", CreateKind::replace);
    if (!created.ok()) return false;
    if (through.write_file(created.handle, data.data(), data.size()).count != data.size()) {
      through.discard_file(created.handle);
      return false;
    }
    return through.close_file(created.handle).ok();
  }
  // DIARY.TXT and its backups, newest first: "" for each that is missing.
  std::vector<std::string> versions(int backups) {
    std::vector<std::string> found;
    for (int n = 0; n <= backups; ++n) {
      const std::string name = n == 0 ? "DIARY.TXT" : "DIARY.TXT.~" + std::to_string(n) + "~";
      found.push_back(file_exists(name) ? read_file(name) : "");
    }
    return found;
  }
};

TEST_F(BackupTest, KsbackupsBackupsAreKeptNewestFirst) {
  struct Case {
    const char* setting;
    std::vector<std::string> after_five;  // DIARY.TXT, ~1~, ~2~, ... after v1..v5
    std::vector<std::string> names;
  } cases[] = {
      {nullptr,
       {"v5", "v4", "v3", "v2", ""},
       {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~"}},
      {"",
       {"v5", "v4", "v3", "v2", ""},
       {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~"}},
      {"1", {"v5", "v4", ""}, {"DIARY.TXT", "DIARY.TXT.~1~"}},
      {"2", {"v5", "v4", "v3", ""}, {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~"}},
      {"07",
       {"v5", "v4", "v3", "v2", "v1", "", "", "", ""},
       {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~", "DIARY.TXT.~4~"}},
      {"0", {"v5", ""}, {"DIARY.TXT"}},
      // Not a number from 0 to 99: the default, with a warning.
      {"three",
       {"v5", "v4", "v3", "v2", ""},
       {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~"}},
      {"100",
       {"v5", "v4", "v3", "v2", ""},
       {"DIARY.TXT", "DIARY.TXT.~1~", "DIARY.TXT.~2~", "DIARY.TXT.~3~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    for (const std::string& name : testing::directory_names(dir.path())) unlink(name.c_str());
    BackupSetting setting(c.setting);
    for (const char* version : {"v1", "v2", "v3", "v4", "v5"}) {
      ASSERT_TRUE(replace(platform, version));
    }
    EXPECT_EQ(versions(static_cast<int>(c.after_five.size()) - 1), c.after_five);
    EXPECT_EQ(testing::directory_names(dir.path()), c.names);
  }
}

TEST_F(BackupTest, ANewFileHasNoBackupAndZeroLeavesOldBackupsAlone) {
  BackupSetting setting("0");
  write_file("DIARY.TXT.~1~", "kept");
  ASSERT_TRUE(replace(platform, "v1"));
  ASSERT_TRUE(replace(platform, "v2"));
  EXPECT_EQ(versions(2), (std::vector<std::string>{"v2", "kept", ""}));
  BackupSetting on(nullptr);
  ASSERT_TRUE(replace(platform, "v3"));
  EXPECT_EQ(versions(3), (std::vector<std::string>{"v3", "v2", "kept", ""}));
}

// The counted-fault loop: whichever call of a replacement fails (the writes,
// the close, the hard link of the backup, each rename), DIARY.TXT is
// afterwards the old file, or the new one with the old one as DIARY.TXT.~1~.
// No temporary file stays, and never more than KSBACKUPS backups.
TEST_F(BackupTest, EveryFaultPointLeavesTheOldFileOrTheNewOneWithTheOldAsFirstBackup) {
  BackupSetting setting("3");
  struct Kind {
    const char* name;
    FileCall call;
    int errno_value;
    bool is_short;
  } kinds[] = {
      {"write", FileCall::write, EIO, false},   {"short write", FileCall::write, 0, true},
      {"close", FileCall::close, EIO, false},   {"link", FileCall::link, EPERM, false},
      {"rename", FileCall::rename, EIO, false}, {"rename", FileCall::rename, EXDEV, false},
  };
  int faults_that_kept_the_old_file = 0;
  int faults_survived_with_a_backup = 0;
  for (const Kind& kind : kinds) {
    bool clean_seen = false;
    for (int nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << kind.name << " " << kind.errno_value << ", call " << nth);
      for (const std::string& name : testing::directory_names(dir.path())) unlink(name.c_str());
      write_file("DIARY.TXT", "v4");
      write_file("DIARY.TXT.~1~", "v3");
      write_file("DIARY.TXT.~2~", "v2");
      write_file("DIARY.TXT.~3~", "v1");
      FaultPlatform faults(platform);
      if (kind.is_short) {
        faults.short_write(nth);
      } else {
        faults.fail_file_call(kind.call, nth, kind.errno_value);
      }
      // Three writes, as a diary of three lines.
      const int handle = faults.create_file("DIARY.TXT", CreateKind::replace).handle;
      ASSERT_GE(handle, 5);
      bool stored = true;
      for (const char* piece : {"n", "e", "w"}) {
        if (stored && faults.write_file(handle, piece, 1).count != 1) {
          faults.discard_file(handle);
          stored = false;
        }
      }
      if (stored) stored = faults.close_file(handle).ok();
      const std::vector<std::string> now = versions(4);
      if (stored) {
        EXPECT_EQ(now[0], "new");
        EXPECT_EQ(now[1], "v4");
        EXPECT_EQ(now[4], "") << "never more than three backups";
        if (now == (std::vector<std::string>{"new", "v4", "v3", "v2", ""})) {
          clean_seen = true;
        } else {
          ++faults_survived_with_a_backup;
        }
      } else {
        EXPECT_EQ(now[0], "v4");
        ++faults_that_kept_the_old_file;
      }
      for (const std::string& name : testing::directory_names(dir.path())) {
        EXPECT_EQ(name.rfind("DIARY.TXT", 0), 0u) << "a temporary file is left: " << name;
      }
    }
    EXPECT_TRUE(clean_seen) << kind.name << ": the loop reaches the calls past the last";
  }
  // Both outcomes of a fault occur in the loop.
  EXPECT_GT(faults_that_kept_the_old_file, 0);
  EXPECT_GT(faults_survived_with_a_backup, 0);
}

// The platform's own lines about a replacement's backups go to its console
// (where a test or a program of its own can take them), as host text: a
// path's UTF-8 stays as it is, its control characters are shown.
class ConsoleKeepingPlatform : public PosixPlatform {
 public:
  void write_host_line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST_F(BackupTest, BackupWarningsGoToThePlatformsConsole) {
  ConsoleKeepingPlatform own;
  BackupSetting setting("many");
  const std::string name = "Päivä\x1b[2J.TXT";
  write_file(name, "old");
  FaultPlatform faults(own);
  faults.fail_file_call(FileCall::link, 1, EPERM);
  faults.fail_file_call(FileCall::rename, 1, EACCES);
  const OpenResult created = faults.create_file(name.c_str(), CreateKind::replace);
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(faults.write_file(created.handle, "new", 3).count, 3u);
  EXPECT_TRUE(faults.close_file(created.handle).ok());
  EXPECT_EQ(read_file(name), "new");
  EXPECT_EQ(own.lines, (std::vector<std::string>{
                           "kesto: KSBACKUPS=many is not a number from 0 to 99; 3 backups are kept",
                           "kesto: no backup of " + dir.path() + "/" + name +
                               " (Permission denied); it is replaced all the same"}));
}

TEST_F(PosixPlatformTest, HostLinesAreShownVisiblyOnTheErrorOutput) {
  const int capture = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  platform.write_host_line("kesto: no backup of /tmp/Päivä\x1b[2J\n.TXT");
  dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(capture);
  EXPECT_EQ(read_file("err"), "kesto: no backup of /tmp/Päivä\\x1b[2J\\x0a.TXT\n");
}

TEST_F(PosixPlatformTest, ConsoleOutputIsConvertedToUtf8) {
  const int capture = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(capture, STDOUT_FILENO);
  platform.write_stdout(
      "Erreur de cr\x82"
      "ation du fichier\n");
  dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(capture);
  EXPECT_EQ(read_file("out"), "Erreur de création du fichier\n");
}

// What a console line quotes may hold any byte: only line feeds reach the
// terminal as such.
TEST_F(PosixPlatformTest, ConsoleOutputShowsControlCharactersAndKeepsLineFeeds) {
  const int capture = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  platform.write_stderr("\nD:\\\x1b]0;PWNED\x07\x1b[2J\r\x82.TXT: File not found\n");
  dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(capture);
  EXPECT_EQ(read_file("err"), "\nD:\\\\x1b]0;PWNED\\x07\\x1b[2J\\x0dé.TXT: File not found\n");
}

// Standard output and standard error of the test on files of their own
// (or, for the output, on the slave of a pseudo-terminal) for as long as
// the capture lives.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(int out_fd) : out_(out_fd) {
    err_ = ::open("err", O_RDWR | O_CREAT | O_TRUNC, 0600);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
  }
  ~ConsoleCapture() {
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    for (const int fd : {saved_out_, saved_err_, out_, err_}) ::close(fd);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  int out_;
  int err_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Held back, the standard output reaches its file at flush_console, before
// anything goes to the standard error, and when the platform ends; never
// twice.
TEST(PosixPlatformConsole, HeldBackOutputKeepsItsOrderWithTheErrorOutput) {
  TempDir dir;
  const int out = ::open("out", O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  {
    const ConsoleCapture capture(out);
    PosixPlatform platform;
    platform.buffer_console();
    platform.write_stdout("one\n");
    platform.write_stdout("two\n");
    EXPECT_EQ(read_file("out"), "");
    platform.write_stderr("three\n");  // the error output comes after what went before
    EXPECT_EQ(read_file("out"), "one\ntwo\n");
    EXPECT_EQ(read_file("err"), "three\n");
    platform.write_stdout("four\n");
    platform.write_host_line("five");
    EXPECT_EQ(read_file("out"), "one\ntwo\nfour\n");
    platform.write_stdout("six\n");
    platform.flush_console();
    platform.flush_console();
    EXPECT_EQ(read_file("out"), "one\ntwo\nfour\nsix\n");
    platform.write_stdout("seven\n");
  }
  EXPECT_EQ(read_file("out"), "one\ntwo\nfour\nsix\nseven\n");
  EXPECT_EQ(read_file("err"), "three\nfive\n");
}

// A buffer's worth goes out by itself; the rest waits.
TEST(PosixPlatformConsole, AFullBufferIsWrittenAtOnce) {
  TempDir dir;
  const int out = ::open("out", O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  const ConsoleCapture capture(out);
  PosixPlatform platform;
  platform.buffer_console();
  const std::string line(99, 'x');
  std::size_t written = 0;
  while (written < PosixPlatform::kConsoleHold) {
    platform.write_stdout(line + "\n");
    written += line.size() + 1;
  }
  EXPECT_EQ(read_file("out").size(), written);
  platform.write_stdout("last\n");
  EXPECT_EQ(read_file("out").size(), written);
  platform.flush_console();
  EXPECT_EQ(read_file("out").size(), written + 5);
}

// On a terminal each text shows at once.
TEST(PosixPlatformConsole, ATerminalIsWrittenLineByLine) {
  TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  {
    const ConsoleCapture capture(slave);
    PosixPlatform platform;
    platform.buffer_console();
    platform.write_stdout("shown at once\n");
    char got[64] = {};
    pollfd entry{master, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1) << "nothing on the terminal";
    const ssize_t n = ::read(master, got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "shown at once\n");
  }
  ::close(master);
}

TEST_F(PosixPlatformTest, ServicesWithoutALinuxCounterpartSucceed) {
  EXPECT_TRUE(platform.install_critical_error_handler());
  for (int unit = -1; unit <= 8; ++unit) {
    EXPECT_EQ(platform.load_text_unit(unit), unit >= 1 && unit <= 6) << unit;
  }
}

// nullptr means "no memory", so an empty area must still be a real one.
TEST_F(PosixPlatformTest, EmptyAreasAreRealAreas) {
  void* area = platform.allocate(0);
  ASSERT_NE(area, nullptr);
  area = platform.reallocate(area, 0);
  ASSERT_NE(area, nullptr);
  area = platform.reallocate(area, 100);
  ASSERT_NE(area, nullptr);
  platform.release(area);
}

}  // namespace
}  // namespace kesto
