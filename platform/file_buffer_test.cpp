// Files that the file layer asks the real platform to buffer (file_buffer.h):
// the bytes come out as without the buffer, written bytes reach the disk a
// buffer at a time, and a full disk is reported by the call that met it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::directory_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kBuffer = PosixPlatform::kFileBufferSize;

// Bytes that show any misplaced or repeated piece.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class BufferedFileTest : public ::testing::Test {
 protected:
  // A buffered replacement of DIARY.TXT.
  int create_buffered(CreateKind kind = CreateKind::replace) {
    const int handle = platform.create_file("DIARY.TXT", kind).handle;
    EXPECT_GE(handle, 5);
    platform.use_buffer(handle);
    return handle;
  }
  // The size of the new file beside DIARY.TXT while it is being replaced.
  std::uintmax_t new_file_size() const {
    for (const std::string& name : directory_names(dir.path())) {
      if (name != "DIARY.TXT") return std::filesystem::file_size(dir.path() + "/" + name);
    }
    ADD_FAILURE() << "no new file";
    return 0;
  }

  TempDir dir;
  PosixPlatform platform;
  const std::string old_data = "old line\r\n";
};

TEST_F(BufferedFileTest, WrittenBytesReachTheDiskABufferAtATime) {
  write_file("DIARY.TXT", old_data);
  const std::string data = pattern(3 * kBuffer + 1000);
  const int handle = create_buffered();
  std::size_t written = 0;
  for (std::size_t piece = 31; written < data.size(); piece = piece % 300 + 31) {
    const std::size_t count = std::min(piece, data.size() - written);
    ASSERT_EQ(platform.write_file(handle, data.data() + written, count).count, count);
    written += count;
    EXPECT_EQ(new_file_size(), written / kBuffer * kBuffer) << "after " << written << " bytes";
  }
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_TRUE(platform.flush_file(handle).ok());
  EXPECT_EQ(new_file_size(), data.size());
  ASSERT_TRUE(platform.close_file(handle).ok());
  EXPECT_EQ(read_file("DIARY.TXT"), data);
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), old_data) << "the old file kept as its backup";
  EXPECT_EQ(directory_names(dir.path()), (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~"}));
}

// Pieces larger than the buffer go straight to the file, in order with the
// small ones around them.
TEST_F(BufferedFileTest, PiecesOfAnySizeKeepTheirOrder) {
  const std::string data = pattern(5 * kBuffer);
  const std::size_t pieces[] = {10, 2 * kBuffer, 5, kBuffer - 15, kBuffer, 1, kBuffer + 7};
  const int handle = create_buffered();
  std::size_t written = 0;
  for (std::size_t piece : pieces) {
    const std::size_t count = std::min(piece, data.size() - written);
    ASSERT_EQ(platform.write_file(handle, data.data() + written, count).count, count);
    written += count;
  }
  ASSERT_TRUE(platform.close_file(handle).ok());
  EXPECT_EQ(read_file("DIARY.TXT"), data.substr(0, written));
}

TEST_F(BufferedFileTest, ReadsInAnyPiecesGiveTheWholeFile) {
  const std::string data = pattern(3 * kBuffer + 77);
  write_file("DIARY.TXT", data);
  const std::size_t pieces[] = {1, 31, 256, kBuffer, 2 * kBuffer + 3, 7, 30};
  const int handle = platform.open_file("DIARY.TXT", FileAccess::read_only).handle;
  ASSERT_GE(handle, 5);
  platform.use_buffer(handle);
  std::string read;
  std::vector<char> piece(3 * kBuffer);
  for (std::size_t i = 0; read.size() < data.size(); ++i) {
    const std::size_t want = pieces[i % std::size(pieces)];
    const IoResult got = platform.read_file(handle, piece.data(), want);
    ASSERT_TRUE(got.ok());
    ASSERT_GT(got.count, 0u) << "after " << read.size() << " bytes";
    // Only the end of the file makes a read short.
    EXPECT_EQ(got.count, std::min(want, data.size() - read.size()));
    read.append(piece.data(), got.count);
  }
  EXPECT_EQ(read, data);
  EXPECT_EQ(platform.read_file(handle, piece.data(), 31).count, 0u);
  EXPECT_TRUE(platform.close_file(handle).ok());
}

// The log is written in place: what is held back is written when the file
// is dropped, so it keeps every byte written to it.
TEST_F(BufferedFileTest, ADiscardedFileWrittenInPlaceKeepsItsBytes) {
  const int handle = create_buffered(CreateKind::in_place);
  ASSERT_EQ(platform.write_file(handle, "first\r\n", 7).count, 7u);
  EXPECT_EQ(read_file("DIARY.TXT"), "") << "held back";
  platform.discard_file(handle);
  EXPECT_EQ(read_file("DIARY.TXT"), "first\r\n");
}

TEST_F(BufferedFileTest, ADiscardedReplacementLeavesTheOldFile) {
  write_file("DIARY.TXT", old_data);
  const int handle = create_buffered();
  const std::string data = pattern(kBuffer + 10);
  ASSERT_EQ(platform.write_file(handle, data.data(), data.size()).count, data.size());
  platform.discard_file(handle);
  EXPECT_EQ(read_file("DIARY.TXT"), old_data);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"});
}

// Under a file-size limit (a full disk), the write whose bytes fill the
// buffer past the limit reports the full disk: its count is the number of
// its own bytes that reached the disk. A limit inside the last, partial
// buffer is met by the flush. Run in a child: the limit is the process's.
TEST_F(BufferedFileTest, AFullDiskIsReportedByTheCallThatMetIt) {
  constexpr std::size_t kPiece = 1000;
  const std::size_t total = 3 * kBuffer + 500;
  const std::size_t limits[] = {0,           1,           kBuffer - 1, kBuffer,
                                kBuffer + 1, 3 * kBuffer, total - 1,   total};
  for (const std::size_t limit : limits) {
    write_file("DIARY.TXT", old_data);
    EXPECT_EXIT(
        {
          rlimit rl;
          if (getrlimit(RLIMIT_FSIZE, &rl) != 0) std::exit(10);
          rl.rlim_cur = limit;
          if (setrlimit(RLIMIT_FSIZE, &rl) != 0) std::exit(11);
          PosixPlatform limited;
          const int handle = limited.create_file("DIARY.TXT", CreateKind::replace).handle;
          limited.use_buffer(handle);
          const std::string data = pattern(total);
          // The first flush that cannot be stored whole: at the first multiple
          // of the buffer above the limit, or at the end.
          const std::size_t flush_met = (limit / kBuffer + 1) * kBuffer;
          for (std::size_t at = 0; at < total; at += kPiece) {
            const std::size_t count = std::min(kPiece, total - at);
            const IoResult stored = limited.write_file(handle, data.data() + at, count);
            if (at + count < flush_met || flush_met > total) {
              if (!stored.ok() || stored.count != count) std::exit(12);
              continue;
            }
            // This write filled the buffer that met the limit.
            const std::size_t expected = limit > at ? limit - at : 0;
            if (stored.count != expected || !stored.disk_full || stored.dos_error != 8) {
              std::exit(13);
            }
            limited.discard_file(handle);
            std::exit(0);
          }
          const IoResult flushed = limited.flush_file(handle);
          if (limit >= total) {
            std::exit(flushed.ok() && limited.close_file(handle).ok() ? 0 : 14);
          }
          if (!flushed.disk_full || flushed.dos_error != 8) std::exit(15);
          limited.discard_file(handle);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "limit " << limit;
    EXPECT_EQ(read_file("DIARY.TXT"), limit >= total ? pattern(total) : old_data)
        << "limit " << limit;
    // A replacement that took the old file's place keeps it as its backup.
    if (limit >= total) {
      EXPECT_EQ(read_file("DIARY.TXT.~1~"), old_data);
      std::filesystem::remove(dir.path() + "/DIARY.TXT.~1~");
    }
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"DIARY.TXT"})
        << "limit " << limit;
  }
}

}  // namespace
}  // namespace kesto
