// A file handle's way out: what its destructor, close and abandon leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fileio/file_layer_fixture.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::write_file;

// Runs the handle against real files in the fixture's directory, with the platform recording
// console output and failing chosen calls.
class FileHandleTest : public testing::FileLayerTest {
 protected:
  // Opens DIARY.TXT (whose old content is "old") of the kind for writing and
  // writes "new" into it.
  void open_and_write(FileHandle& file, bool binary) {
    write_file("DIARY.TXT", "old\r\n");
    ASSERT_TRUE((binary ? file.open_binary("DIARY.TXT", OPEN_CREATE)
                        : file.open_text("DIARY.TXT", OPEN_CREATE))
                    .ok());
    if (binary) {
      // The handle has no write of its own, so the bytes go to the layer under its number; the
      // count of 3 leaves out the literal's closing NUL.
      files.write_binary(file.handle(), testing::bytes_of("new"), 3);
    } else {
      files.write_text(file.handle(), testing::bytes_of("new"), 3);
    }
    ASSERT_EQ(files.file_error, 0);
  }
};

TEST_F(FileHandleTest, AFileBeingWrittenAndNotClosedIsAbandoned) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    {
      // The inner block makes the destructor run before the checks below, with neither close nor
      // abandon called.
      FileHandle file(files);
      open_and_write(file, binary);
    }
    EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
    // The old name alone must remain: a leftover of the unfinished replacement would show up here
    // as a second entry.
    EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
    EXPECT_EQ(platform.live_allocations(), 0);
  }
}

TEST_F(FileHandleTest, ACloseTakesTheOldFilesPlace) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    FileHandle file(files);
    open_and_write(file, binary);
    EXPECT_TRUE(file.close().ok());
    EXPECT_FALSE(file.is_open());
    // The same three bytes went in both times; the text file comes out with CR LF after them, the
    // binary one exactly as written.
    EXPECT_EQ(read_file("DIARY.TXT"), binary ? "new" : "new\r\n");
  }
}

TEST_F(FileHandleTest, AFileBeingReadIsClosedAndAFailedCloseIsShown) {
  write_file("DIARY.TXT", "old\r\n");
  {
    FileHandle file(files);
    ASSERT_TRUE(file.open_text("DIARY.TXT", OPEN_READ).ok());
    // Set up after the open so that it hits the close made by the destructor at the end of this
    // block. A destructor returns no status, which leaves the console message as the only sign of
    // the failure.
    platform.fail_file_call(FileCall::close, 1, EIO);
  }
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  EXPECT_EQ(platform.live_allocations(), 0);
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
}

TEST_F(FileHandleTest, AFailedOpenHoldsNothingAndSaysWhy) {
  FileHandle file(files);
  EXPECT_EQ(file.open_text("NONE.TXT", OPEN_READ), Status::file(FILE_CANNOT_OPEN));
  EXPECT_FALSE(file.is_open());
  // Cleared so that the binary open below is judged by its own error, not by the one the text open
  // left.
  files.file_error = 0;
  EXPECT_EQ(file.open_binary("NONE.DAT", OPEN_READ), Status::file(FILE_CANNOT_OPEN));
  EXPECT_FALSE(file.is_open());
  // A missing file opened for reading is told by the status alone; both streams are joined to
  // check that neither got a message.
  EXPECT_EQ(platform.out + platform.err, "");
}

TEST_F(FileHandleTest, AFailedCloseOfAReplacementLeavesTheOldFile) {
  FileHandle file(files);
  open_and_write(file, false);
  // Comes after the write, so the old file is still in place when the replacement's close fails.
  platform.fail_file_call(FileCall::close, 1, EIO);
  EXPECT_EQ(file.close(), Status::file(FILE_FAILED));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.TXT"});
}

// What the user reads on the console when a PC file cannot be created: the
// English DOS error text that DOS would have shown for the system's errno.
TEST_F(FileHandleTest, AFailedCreateShowsTheDosErrorTextOfItsErrno) {
  // Several errno values may share one text, as EACCES and EISDIR do.
  const struct {
    int errno_value;
    const char* text;
  } cases[] = {
      {ENOENT, "File not found"},       {ENOTDIR, "Path not found"},
      {EMFILE, "No many files opened"}, {EACCES, "Access denied"},
      {EISDIR, "Access denied"},        {EBADF, "Invalid handle"},
      {ENOSPC, "Insufficient memory"},  {EROFS, "Can't write on protected device"},
      {EIO, "General failure"},         {ETXTBSY, "Sharing violation"},
      {EEXIST, "File exists"},          {EINVAL, "Invalid parameter"},
      {ELOOP, "Unknown error code"},  // no DOS counterpart: entry 0 of the list
  };
  for (const auto& c : cases) {
    platform.err.clear();
    // Set anew in each pass for the next create call; with ENOENT, for example, the console must
    // read "File creation error: File not found" between two line ends.
    platform.fail_file_call(FileCall::create, 1, c.errno_value);
    FileHandle file(files);
    EXPECT_EQ(file.open_text("NEW.TXT", OPEN_CREATE), Status::file(FILE_FAILED)) << c.text;
    EXPECT_EQ(platform.err, std::string("\nFile creation error: ") + c.text + "\n");
    files.file_error = 0;
  }
  // Never cleared in the loop, so this one check covers every case.
  EXPECT_EQ(platform.out, "");
}

}  // namespace
}  // namespace kesto
