// What the file layer shares between its text and binary files: a file's
// way out (its destructor, close and abandon), and the failures of an open
// as the user meets them: the code the handheld is told and the console line.
#include "fileio/file_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "fileio/file_layer_fixture.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::write_file;

class FileHandleTest : public testing::FileLayerTest {
 protected:
  // Opens DIARY.TXT (whose old content is "old") of the kind for writing and
  // writes "new" into it.
  void open_and_write(TextFile& text, BinaryFile& binary, bool is_binary) {
    write_file("DIARY.TXT", "old\r\n");
    if (is_binary) {
      ASSERT_EQ(binary.open("DIARY.TXT", OPEN_CREATE), Status{});
      ASSERT_EQ(binary.write(testing::bytes_of("new"), 3), Status{});
    } else {
      ASSERT_EQ(text.open("DIARY.TXT", OPEN_CREATE), Status{});
      ASSERT_EQ(text.write_line(testing::bytes_of("new"), 3), Status{});
    }
  }
};

TEST_F(FileHandleTest, AFileBeingWrittenAndNotClosedIsAbandoned) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    {
      TextFile text(files);
      BinaryFile binary_file(files);
      open_and_write(text, binary_file, binary);
    }
    EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
    EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
    EXPECT_EQ(platform.live_allocations(), 0);
    expect_silent();
  }
}

TEST_F(FileHandleTest, ACloseTakesTheOldFilesPlace) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TextFile text(files);
    BinaryFile binary_file(files);
    open_and_write(text, binary_file, binary);
    EXPECT_EQ(binary ? binary_file.close() : text.close(), Status{});
    EXPECT_FALSE(text.is_open() || binary_file.is_open());
    EXPECT_EQ(read_file("DIARY.TXT"), binary ? "new" : "new\r\n");
  }
}

TEST_F(FileHandleTest, AFileBeingReadIsClosedAndAFailedCloseIsShown) {
  write_file("DIARY.TXT", "old\r\n");
  {
    TextFile file(files);
    ASSERT_EQ(file.open("DIARY.TXT", OPEN_READ), Status{});
    platform.fail_file_call(FileCall::close, 1, EIO);
  }
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  EXPECT_EQ(platform.live_allocations(), 0);
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
}

TEST_F(FileHandleTest, AFailedCloseOfAReplacementLeavesTheOldFile) {
  TextFile text(files);
  BinaryFile binary(files);
  open_and_write(text, binary, false);
  platform.fail_file_call(FileCall::close, 1, EIO);
  EXPECT_EQ(text.close(), Status::abort(FILE_FAILED, 31));
  EXPECT_FALSE(text.is_open());
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
}

// The console line of a PC file that cannot be created: the English DOS
// error text that DOS would have shown for the system's errno.
TEST_F(FileHandleTest, AFailedCreateShowsTheDosErrorTextOfItsErrno) {
  const struct {
    int errno_value;
    int dos_error;
    const char* text;
  } cases[] = {
      {ENOENT, 2, "File not found"},       {ENOTDIR, 3, "Path not found"},
      {EMFILE, 4, "No many files opened"}, {EACCES, 5, "Access denied"},
      {EISDIR, 5, "Access denied"},        {EBADF, 6, "Invalid handle"},
      {ENOSPC, 8, "Insufficient memory"},  {EROFS, 19, "Can't write on protected device"},
      {EIO, 31, "General failure"},        {ETXTBSY, 32, "Sharing violation"},
      {EEXIST, 80, "File exists"},         {EINVAL, 87, "Invalid parameter"},
      {ELOOP, 255, "Unknown error code"},  // no DOS counterpart: entry 0 of the list
  };
  for (const auto& c : cases) {
    platform.err.clear();
    platform.fail_file_call(FileCall::create, 1, c.errno_value);
    TextFile file(files);
    EXPECT_EQ(file.open("NEW.TXT", OPEN_CREATE), Status::abort(FILE_FAILED, c.dos_error)) << c.text;
    EXPECT_EQ(platform.err, std::string("\nFile creation error: ") + c.text + "\n");
  }
  EXPECT_EQ(platform.out, "");
}

// With its messages left to the caller (kesto-ical, which says what failed
// in its own words) the layer shows nothing and fails all the same, with the
// DOS error in the status: a create, a write, a failed close.
TEST_F(FileHandleTest, MessagesLeftToTheCallerAreNotShown) {
  FileLayer quiet(platform, texts, FileLayer::Messages::left_to_caller);
  platform.fail_file_call(FileCall::create, 1, EACCES);
  {
    TextFile file(quiet);
    EXPECT_EQ(file.open("NEW.TXT", OPEN_CREATE), Status::abort(FILE_FAILED, 5));
  }
  {
    platform.fail_file_call(FileCall::write, 1, ENOSPC);
    BinaryFile file(quiet);
    ASSERT_EQ(file.open("NEW.DAT", OPEN_CREATE), Status{});
    EXPECT_EQ(file.write(testing::bytes_of("record"), 6), Status::abort(FILE_FAILED, 8));
    EXPECT_FALSE(file.is_open());
  }
  write_file("DIARY.TXT", "old\r\n");
  {
    TextFile file(quiet);
    ASSERT_EQ(file.open("DIARY.TXT", OPEN_READ), Status{});
    platform.fail_file_call(FileCall::close, 1, EIO);
  }
  expect_silent();
  EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
}

// What the user meets when a file cannot be had, from the system's refusal
// through the one table of DOS error codes to the console: a file that must
// exist fails silently with -67; one that cannot be created fails with -68
// and "File creation error" with the DOS error's text. What the errno means
// depends on the call that met it: a symbolic link or a FIFO where the
// warnings log is written in place is refused access (not "unknown"), and
// a file's directory that cannot be opened beneath its drive's is a path
// not found.
TEST_F(FileHandleTest, AFileThatCannotBeHadIsToldAsDosWouldHaveToldIt) {
  namespace fs = std::filesystem;
  const struct {
    const char* label;
    std::function<void()> arrange;
    const char* name;
    OpenMode mode;
    CreateKind kind;
    Status status;
    const char* console;
  } cases[] = {
      {"a missing file to read", [] {}, "NONE.TXT", OPEN_READ, CreateKind::replace,
       Status::abort(FILE_CANNOT_OPEN, 2), ""},
      {"a directory to read", [] { fs::create_directory("SUB"); }, "SUB", OPEN_READ,
       CreateKind::replace, Status::abort(FILE_CANNOT_OPEN, 5), ""},
      {"a file in a missing directory", [] {}, "NODIR\\NEW.TXT", OPEN_CREATE, CreateKind::replace,
       Status::abort(FILE_FAILED, 3), "\nFile creation error: Path not found\n"},
      {"a directory in the file's place", [] { fs::create_directory("SUB"); }, "SUB", OPEN_CREATE,
       CreateKind::replace, Status::abort(FILE_FAILED, 5),
       "\nFile creation error: Access denied\n"},
      {"a symbolic link where the log is written in place",
       [] {
         write_file("OTHER.TXT", "kept\r\n");
         ASSERT_EQ(symlink("OTHER.TXT", "KESTO.LOG"), 0);
       },
       "KESTO.LOG", OPEN_CREATE, CreateKind::in_place, Status::abort(FILE_FAILED, 5),
       "\nFile creation error: Access denied\n"},
      {"a FIFO where the log is written in place", [] { ASSERT_EQ(mkfifo("KESTO.LOG", 0666), 0); },
       "KESTO.LOG", OPEN_CREATE, CreateKind::in_place, Status::abort(FILE_FAILED, 5),
       "\nFile creation error: Access denied\n"},
      {"a directory that a rename made lead out of the drive",
       [this] { platform.fail_file_call(FileCall::directory, 1, EXDEV); }, "NEW.TXT", OPEN_CREATE,
       CreateKind::replace, Status::abort(FILE_FAILED, 3),
       "\nFile creation error: Path not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    platform.err.clear();
    c.arrange();
    TextFile file(files);
    EXPECT_EQ(file.open(c.name, c.mode, c.kind), c.status);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(platform.err, c.console);
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.live_allocations(), 0);
    if (fs::exists("OTHER.TXT")) {
      EXPECT_EQ(read_file("OTHER.TXT"), "kept\r\n") << "the file the link names is left alone";
    }
  }
}

}  // namespace
}  // namespace kesto
