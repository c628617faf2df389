#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_platform.h"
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
    const int handle = platform.create_file(name, kind);
    EXPECT_GE(handle, 5) << name;
    EXPECT_EQ(platform.write_file(handle, data.data(), data.size()),
              static_cast<long>(data.size()));
    return handle;
  }

  TempDir dir;
  PosixPlatform platform;
};

TEST_F(PosixPlatformTest, HandlesStartAtFiveAndAreReusedAfterClose) {
  write_file("A.TXT", "abc");
  const int first = platform.open_file("A.TXT", FileAccess::read_only);
  const int second = platform.open_file("a.txt", FileAccess::read_write);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 6);
  char buffer[8];
  EXPECT_EQ(platform.read_file(second, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(platform.read_file(second, buffer, sizeof buffer), 0);
  EXPECT_TRUE(platform.close_file(first));
  EXPECT_EQ(platform.last_dos_error(), 0);
  EXPECT_EQ(platform.open_file("A.TXT", FileAccess::read_only), first);
}

TEST_F(PosixPlatformTest, UnknownHandlesAreInvalidHandles) {
  char buffer[4] = {};
  for (int handle : {-1, 0, 1, 2, 4, 5, 99}) {
    EXPECT_EQ(platform.read_file(handle, buffer, sizeof buffer), -1) << handle;
    EXPECT_EQ(platform.last_dos_error(), 6);
    EXPECT_EQ(platform.write_file(handle, buffer, sizeof buffer), -1) << handle;
    EXPECT_FALSE(platform.close_file(handle)) << handle;
    EXPECT_EQ(platform.last_dos_error(), 6);
  }
  write_file("A.TXT", "abc");
  const int handle = platform.open_file("A.TXT", FileAccess::read_only);
  EXPECT_TRUE(platform.close_file(handle));
  EXPECT_FALSE(platform.close_file(handle)) << "closed twice";
  EXPECT_EQ(platform.read_file(handle, buffer, sizeof buffer), -1);
}

TEST_F(PosixPlatformTest, EachCallReportsItsOwnError) {
  EXPECT_EQ(platform.open_file("MISSING.TXT", FileAccess::read_only), -1);
  EXPECT_EQ(platform.last_dos_error(), 2);
  EXPECT_EQ(platform.open_file("NODIR\\X.TXT", FileAccess::read_only), -1);
  EXPECT_EQ(platform.last_dos_error(), 3);
  EXPECT_EQ(platform.create_file("NODIR\\X.TXT", CreateKind::replace), -1);
  EXPECT_EQ(platform.last_dos_error(), 3);
  write_file("A.TXT", "abc");
  const int handle = platform.open_file("A.TXT", FileAccess::read_only);
  EXPECT_EQ(platform.last_dos_error(), 0);
  EXPECT_EQ(platform.write_file(handle, "x", 1), -1) << "opened for reading only";
  EXPECT_EQ(platform.last_dos_error(), 6);
  platform.discard_file(handle);
}

TEST_F(PosixPlatformTest, NamesAreDosNamesOnTheMappedDrives) {
  fs::create_directory("drive");
  write_file("A.TXT", "abc");
  setenv("KSDRIVE_D", (dir.path() + "/drive").c_str(), 1);
  const int handle = create_with("d:\\New.Txt", "x", CreateKind::replace);
  EXPECT_TRUE(platform.close_file(handle));
  EXPECT_EQ(read_file("drive/New.Txt"), "x");
  EXPECT_EQ(platform.open_file("D:..\\A.TXT", FileAccess::read_only), -1);
  EXPECT_EQ(platform.last_dos_error(), 3);
  unsetenv("KSDRIVE_D");
  EXPECT_GE(platform.open_file("D:a.txt", FileAccess::read_only), 5) << "D unmapped";
}

// Nothing but a regular file is ever opened; a FIFO with no writer must not
// hang the open.
TEST_F(PosixPlatformTest, OnlyRegularFilesAreOpenedOrCreated) {
  fs::create_directory("SUB");
  ASSERT_EQ(mkfifo("PIPE", 0666), 0);
  for (const char* name : {"SUB", "PIPE", "pipe"}) {
    for (FileAccess access : {FileAccess::read_only, FileAccess::read_write}) {
      EXPECT_EQ(platform.open_file(name, access), -1) << name;
      EXPECT_EQ(platform.last_dos_error(), 5) << name;
    }
    for (CreateKind kind : {CreateKind::replace, CreateKind::in_place}) {
      EXPECT_EQ(platform.create_file(name, kind), -1) << name;
      EXPECT_EQ(platform.last_dos_error(), 5) << name;
    }
  }
  EXPECT_EQ(testing::directory_names(dir.path()), (std::vector<std::string>{"PIPE", "SUB"}));
}

class ReplaceTest : public PosixPlatformTest {
 protected:
  ReplaceTest() {
    write_file("DIARY.TXT", old_data);
    chmod("DIARY.TXT", 0640);
  }
  const std::string old_data = "old line 1\r\nold line 2\r\n";
};

TEST_F(ReplaceTest, CloseReplacesTheOldFileKeepingItsMode) {
  const int handle = create_with("diary.txt", "new data\r\n", CreateKind::replace);
  EXPECT_EQ(read_file("DIARY.TXT"), old_data) << "untouched until the close";
  EXPECT_EQ(testing::directory_names(dir.path()).size(), 2u)
      << "the new file lies beside the old one";
  EXPECT_TRUE(platform.close_file(handle));
  EXPECT_EQ(platform.last_dos_error(), 0);
  EXPECT_EQ(read_file("DIARY.TXT"), "new data\r\n");
  EXPECT_EQ(mode_of("DIARY.TXT"), 0640u);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

TEST_F(ReplaceTest, DiscardLeavesTheOldFile) {
  platform.discard_file(create_with("DIARY.TXT", "new data\r\n", CreateKind::replace));
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

TEST_F(ReplaceTest, DestructorDiscardsFilesStillOpen) {
  {
    PosixPlatform other;
    const int handle = other.create_file("DIARY.TXT", CreateKind::replace);
    EXPECT_EQ(other.write_file(handle, "new", 3), 3);
  }
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

TEST_F(ReplaceTest, NewFileGetsTheModeOfTheUmask) {
  const mode_t saved = umask(027);
  EXPECT_TRUE(platform.close_file(create_with("New.Txt", "x", CreateKind::replace)));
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

  EXPECT_TRUE(platform.close_file(create_with("link.txt", "one\r\n", CreateKind::replace)));
  EXPECT_EQ(read_file("real/DIARY.TXT"), "one\r\n");
  EXPECT_EQ(mode_of("real/DIARY.TXT"), 0640u);
  EXPECT_TRUE(platform.close_file(create_with("CHAIN.TXT", "two\r\n", CreateKind::replace)));
  EXPECT_EQ(read_file("real/DIARY.TXT"), "two\r\n");
  EXPECT_TRUE(platform.close_file(create_with("TO_NEW.TXT", "three\r\n", CreateKind::replace)));
  EXPECT_EQ(read_file("real/NEW.TXT"), "three\r\n");

  EXPECT_EQ(fs::read_symlink("LINK.TXT").string(), "real/DIARY.TXT");
  EXPECT_EQ(fs::read_symlink("CHAIN.TXT").string(), dir.path() + "/LINK.TXT");
  EXPECT_EQ(fs::read_symlink("TO_NEW.TXT").string(), "real/DANGLING.TXT");
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"CHAIN.TXT", "LINK.TXT", "TO_NEW.TXT", "real"}));
  EXPECT_EQ(testing::directory_names("real"),
            (std::vector<std::string>{"DANGLING.TXT", "DIARY.TXT", "NEW.TXT"}));
}

TEST_F(ReplaceTest, ALinkThatLeadsNowhereIsRefused) {
  ASSERT_EQ(symlink("LOOP_B.TXT", "LOOP_A.TXT"), 0);
  ASSERT_EQ(symlink("LOOP_A.TXT", "LOOP_B.TXT"), 0);
  EXPECT_EQ(platform.create_file("LOOP_A.TXT", CreateKind::replace), -1);
  EXPECT_NE(platform.last_dos_error(), 0);
  EXPECT_EQ(testing::directory_names(dir.path()),
            (std::vector<std::string>{"DIARY.TXT", "LOOP_A.TXT", "LOOP_B.TXT"}));
}

// Written in place (the warnings log), a name is never followed as a link:
// the file a link names is not emptied, and a missing one is not created.
TEST_F(ReplaceTest, InPlaceRefusesASymbolicLinkAndLeavesWhatItNames) {
  ASSERT_EQ(symlink("DIARY.TXT", "KESTO.LOG"), 0);
  ASSERT_EQ(symlink("MISSING.TXT", "OTHER.LOG"), 0);
  for (const char* name : {"KESTO.LOG", "OTHER.LOG"}) {
    EXPECT_EQ(platform.create_file(name, CreateKind::in_place), -1) << name;
    EXPECT_EQ(platform.last_dos_error(), 5) << name;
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
        const int handle = limited.create_file("DIARY.TXT", CreateKind::replace);
        const long stored = limited.write_file(handle, "0123456789abcdef", 16);
        const bool full = stored == 10 && limited.last_dos_error() == 8;
        const long more = limited.write_file(handle, "x", 1);
        const bool still_full = more == 0 && limited.last_dos_error() == 8;
        limited.discard_file(handle);
        std::exit(full && still_full ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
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
      const int handle = faults.create_file("DIARY.TXT", CreateKind::replace);
      bool stored = handle >= 0;
      for (const std::string& piece : pieces) {
        if (!stored) break;
        const long n = faults.write_file(handle, piece.data(), piece.size());
        stored = n == static_cast<long>(piece.size());
        if (!stored) {
          EXPECT_EQ(faults.last_dos_error(), kind == 0 ? 8 : 31);
          faults.discard_file(handle);
        }
      }
      if (stored) stored = faults.close_file(handle);
      SCOPED_TRACE(::testing::Message() << "kind " << kind << ", call " << nth);
      EXPECT_EQ(read_file("DIARY.TXT"), stored ? new_data : old_data);
      EXPECT_EQ(stored, kind == 3 ? nth > 1 : nth > (kind == 2 ? 1 : 3));
      EXPECT_EQ(testing::directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
    }
  }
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
