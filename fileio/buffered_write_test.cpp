// A full disk met at every point where the platform's buffer goes to the
// disk: at each buffer boundary, and inside the last, partial buffer (met by
// the close). The write or close that meets it fails as a write fails (-70,
// "Disk write error"), and the PC file is afterwards the old one or the
// whole new one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_layer_fixture.h"
#include "platform/posix_platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr std::size_t kBuffer = PosixPlatform::kFileBufferSize;
const std::string kOldFile = "old line\r\n";

struct Outcome {
  long failed_write = -1;  // number of the write that failed (from 0), -1 none
  bool close_failed = false;
  std::int16_t code = 0;
};

enum class Kind { binary, text };

// 2100 records of 31 bytes, or 1050 lines of 60 characters and CR LF: three
// whole buffers and most of a fourth, about the largest file that TRANSMIT writes.
constexpr std::size_t kRecords = 2100;
constexpr std::size_t kRecord = 31;
constexpr std::size_t kLines = 1050;
constexpr std::size_t kLineText = 60;

std::string record(std::size_t n, std::size_t length) {
  std::string bytes(length, ' ');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('A' + (n + i) % 26);
  return bytes;
}

class BufferedWriteTest : public FileLayerTest {
 protected:
  std::size_t piece_size(Kind kind) const { return kind == Kind::binary ? kRecord : kLineText + 2; }
  std::size_t pieces(Kind kind) const { return kind == Kind::binary ? kRecords : kLines; }

  std::string new_file(Kind kind) const {
    std::string bytes;
    for (std::size_t n = 0; n < pieces(kind); ++n) {
      bytes += kind == Kind::binary ? record(n, kRecord) : record(n, kLineText) + "\r\n";
    }
    return bytes;
  }

  // Writes the new file under the limit as TRANSMIT does: stops at the
  // first failure, else closes. No checks in here: output under the limit
  // could be cut.
  Outcome write_under_limit(Kind kind, std::size_t limit) {
    Outcome outcome;
    FileSizeLimit guard(limit);
    if (!guard.ok()) return Outcome{-2, false, 0};
    TextFile text(files);
    BinaryFile binary(files);
    const Status opened = kind == Kind::binary ? binary.open("DIARY.DAT", OPEN_CREATE)
                                               : text.open("DIARY.DAT", OPEN_CREATE);
    if (!opened.ok()) return Outcome{-3, false, opened.code()};
    for (std::size_t n = 0; n < pieces(kind); ++n) {
      const std::string bytes = record(n, kind == Kind::binary ? kRecord : kLineText);
      const Status written = kind == Kind::binary ? binary.write(bytes_of(bytes), bytes.size())
                                                  : text.write_line(bytes_of(bytes), bytes.size());
      if (!written.ok()) return Outcome{static_cast<long>(n), false, written.code()};
    }
    const Status closed = kind == Kind::binary ? binary.close() : text.close();
    if (!closed.ok()) return Outcome{-1, true, closed.code()};
    return outcome;
  }
};

TEST_F(BufferedWriteTest, AFullDiskAtEveryBufferBoundaryLeavesTheOldFileOrTheWholeNewOne) {
  for (const Kind kind : {Kind::binary, Kind::text}) {
    const std::string whole = new_file(kind);
    const std::size_t total = whole.size();
    ASSERT_GT(total, 3 * kBuffer);
    ASSERT_LT(total, 4 * kBuffer);
    std::vector<std::size_t> limits;
    for (std::size_t boundary = 0; boundary < total; boundary += kBuffer) {
      limits.push_back(boundary);
      if (boundary > 0) limits.push_back(boundary - 1);
    }
    // Inside the last, partial buffer, and the whole file.
    for (std::size_t limit : {3 * kBuffer + 1, total - piece_size(kind), total - 1, total}) {
      limits.push_back(limit);
    }
    for (const std::size_t limit : limits) {
      SCOPED_TRACE((kind == Kind::binary ? "binary, limit " : "text, limit ") +
                   std::to_string(limit));
      write_file("DIARY.DAT", kOldFile);
      platform.out.clear();
      platform.err.clear();
      const Outcome outcome = write_under_limit(kind, limit);
      if (limit >= total) {
        EXPECT_EQ(outcome.failed_write, -1);
        EXPECT_FALSE(outcome.close_failed);
        EXPECT_EQ(read_file("DIARY.DAT"), whole);
        // The old file is kept as its backup.
        EXPECT_EQ(read_file("DIARY.DAT.~1~"), kOldFile);
        std::filesystem::remove("DIARY.DAT.~1~");
      } else {
        // The buffer that first cannot be stored whole goes to the disk when
        // it is full, at the write that fills it, or at the close.
        const std::size_t met = (limit / kBuffer + 1) * kBuffer;
        if (met <= total) {
          EXPECT_EQ(outcome.failed_write,
                    static_cast<long>((met + piece_size(kind) - 1) / piece_size(kind)) - 1);
        } else {
          EXPECT_TRUE(outcome.close_failed);
        }
        EXPECT_EQ(outcome.code, FILE_DISK_FULL);
        EXPECT_EQ(platform.err, "\nDisk write error: Insufficient memory\n");
        EXPECT_EQ(read_file("DIARY.DAT"), kOldFile);
      }
      EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.DAT"});
      EXPECT_EQ(platform.live_allocations(), 0);
    }
  }
}

// A platform whose flushes fail as a chosen one does, with the DOS error
// that the real platform would give: the file layer's report of a failed
// flush, apart from how the disk came to fail.
class FlushFailingPlatform : public RecordingPlatform {
 public:
  using RecordingPlatform::RecordingPlatform;
  IoResult flush_file(int handle) override {
    flushes.push_back(handle);
    if (result.ok()) return RecordingPlatform::flush_file(handle);
    return result;
  }
  IoResult result;  // ok: the real flush
  std::vector<int> flushes;
};

// What is still held back when a file is closed and cannot be stored fails
// as the write that would have stored it: the code and message of a failed
// write, never those of a close, and the replacement is abandoned.
TEST_F(BufferedWriteTest, AFailedFlushAtTheCloseIsReportedAsAWrite) {
  struct Case {
    IoResult result;
    std::int16_t code;
    const char* console;
  };
  const Case cases[] = {
      {{0, 8, true}, FILE_DISK_FULL, "\nDisk write error: Insufficient memory\n"},
      {{0, 31, false}, FILE_FAILED, "\nDisk write error: General failure\n"},
  };
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::binary, Kind::text}) {
      SCOPED_TRACE(std::string(kind == Kind::binary ? "binary, " : "text, ") +
                   std::to_string(c.code));
      write_file("DIARY.DAT", kOldFile);
      FlushFailingPlatform failing{posix};
      TextState failing_texts;
      failing_texts.platform = &failing;
      FileLayer layer{failing, failing_texts};
      TextFile text(layer);
      BinaryFile binary(layer);
      const std::string data = record(1, kRecord);
      ASSERT_EQ(kind == Kind::binary ? binary.open("DIARY.DAT", OPEN_CREATE)
                                     : text.open("DIARY.DAT", OPEN_CREATE),
                Status{});
      ASSERT_EQ(kind == Kind::binary ? binary.write(bytes_of(data), data.size())
                                     : text.write_line(bytes_of(data), data.size()),
                Status{})
          << "the write is held back";
      failing.result = c.result;
      const Status closed = kind == Kind::binary ? binary.close() : text.close();
      EXPECT_EQ(failing.flushes.size(), 1u);
      EXPECT_EQ(closed, Status::abort(c.code, c.result.dos_error));
      EXPECT_EQ(failing.err, c.console);
      EXPECT_EQ(read_file("DIARY.DAT"), kOldFile);
      EXPECT_EQ(directory_names(), std::vector<std::string>{"DIARY.DAT"});
      EXPECT_EQ(failing.live_allocations(), 0);
    }
  }
}

}  // namespace
}  // namespace kesto::testing
