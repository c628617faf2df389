// Binary files: raw records straight through, the end of the file, and
// every failure with its code and console message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/file_layer_fixture.h"

namespace kesto::testing {
namespace {

constexpr std::size_t kRecord = 31;

// Bytes a text translation would change: CR, LF, Ctrl-Z, NUL and 255.
std::string raw_bytes(std::size_t count) {
  std::string bytes;
  const char pattern[] = {'\r', '\n', '\x1a', '\0', '\xff', 'A'};
  for (std::size_t i = 0; i < count; ++i) bytes += pattern[i % sizeof pattern];
  return bytes;
}

// A read that the system completes with fewer bytes than asked (read_cap:
// a pipe, a network drive, an interrupted call) is not the end of a record:
// the layer reads on until the record is whole or the file has ended, so no
// later record is misaligned.
struct RecordCase {
  const char* label;
  std::size_t size;
  std::size_t read_cap;          // 0: none
  std::vector<std::size_t> got;  // of each read; the last one the end
};
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.label;
}

class BinaryReadTest : public FileLayerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(BinaryReadTest, ReadsRecordsThenReportsTheEnd) {
  const std::string disk = raw_bytes(GetParam().size);
  write_file("SK.DAT", disk);
  platform.read_cap = GetParam().read_cap;
  BinaryFile file(files);
  ASSERT_EQ(file.open("SK.DAT", OPEN_READ), Status{});
  std::string bytes;
  std::vector<std::size_t> got;
  std::uint8_t record[kRecord];
  for (ReadResult r; !r.at_end && got.size() < 10;) {
    r = file.read(record, kRecord);
    ASSERT_EQ(r.status, Status{});
    got.push_back(r.count);
    bytes.append(reinterpret_cast<const char*>(record), r.count);
  }
  EXPECT_EQ(got, GetParam().got);
  EXPECT_EQ(bytes, disk);
  EXPECT_FALSE(file.is_open()) << "closed at the end";
  expect_silent();
}

const RecordCase kRecordCases[] = {
    {"ShortLastRecord", 70, 0, {31, 31, 8, 0}},
    {"WholeRecords", 62, 0, {31, 31, 0}},
    {"Empty", 0, 0, {0}},
    {"SystemReadsOfOneByte", 70, 1, {31, 31, 8, 0}},
    {"SystemReadsOfSeven", 70, 7, {31, 31, 8, 0}},
    {"SystemReadsOfThirty", 70, 30, {31, 31, 8, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BinaryReadTest, ::testing::ValuesIn(kRecordCases),
                         case_label<RecordCase>);

TEST_F(FileLayerTest, BinaryCountOfZeroTouchesNothing) {
  write_file("SK.DAT", "abc");
  BinaryFile file(files);
  ASSERT_EQ(file.open("SK.DAT", OPEN_READ), Status{});
  std::uint8_t record[4] = {'#', '#', '#', '#'};
  const ReadResult none = file.read(record, 0);
  EXPECT_EQ(none.status, Status{});
  EXPECT_EQ(none.count, 0u);
  EXPECT_FALSE(none.at_end);
  EXPECT_EQ(std::memcmp(record, "####", 4), 0);
  EXPECT_EQ(file.read(record, 4).count, 3u);  // still open, nothing consumed
  EXPECT_EQ(std::memcmp(record, "abc", 3), 0);
  EXPECT_EQ(file.close(), Status{});
}

TEST_F(FileLayerTest, BinaryReadOnlyFileCanBeRead) {
  write_file("SK.DAT", "abc");
  ASSERT_EQ(chmod("SK.DAT", 0444), 0);
  BinaryFile file(files);
  ASSERT_EQ(file.open("SK.DAT", OPEN_READ), Status{});
  std::uint8_t record[kRecord];
  EXPECT_EQ(file.read(record, kRecord).count, 3u);
  EXPECT_EQ(file.close(), Status{});
}

// Each way a read fails: its message, the DOS error, and the file closed.
TEST_F(FileLayerTest, BinaryReadFailures) {
  const struct {
    const char* label;
    std::size_t size;
    std::size_t read_cap;
    FileCall call;
    int nth;
    std::size_t whole_records;  // read before the failure
    const char* console;
  } cases[] = {
      {"ReadError", 40, 0, FileCall::read, 2, 1, "\nDisk read error: General failure\n"},
      {"InTheMiddleOfARecord", 40, 10, FileCall::read, 2, 0,
       "\nDisk read error: General failure\n"},
      {"CloseAtTheEnd", 0, 0, FileCall::close, 1, 0, "\nFile close error: General failure\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform.err.clear();
    write_file("SK.DAT", raw_bytes(c.size));
    platform.read_cap = c.read_cap;
    platform.fail_file_call(c.call, c.nth, EIO);
    BinaryFile file(files);
    ASSERT_EQ(file.open("SK.DAT", OPEN_READ), Status{});
    std::uint8_t record[kRecord];
    for (std::size_t n = 0; n < c.whole_records; ++n) {
      ASSERT_EQ(file.read(record, kRecord).count, kRecord);
    }
    const ReadResult failed = file.read(record, kRecord);
    EXPECT_EQ(failed.status, Status::abort(FILE_FAILED, 31));
    EXPECT_FALSE(failed.at_end);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(platform.err, c.console);
    EXPECT_EQ(platform.out, "");
  }
}

TEST_F(FileLayerTest, BinaryWritesGoThroughTheBufferAsTheyCame) {
  write_file("SK.DAT", "old");
  BinaryFile file(files);
  ASSERT_EQ(file.open("SK.DAT", OPEN_CREATE), Status{});
  const std::string data = raw_bytes(2 * kRecord);
  EXPECT_EQ(file.write(bytes_of(data), kRecord), Status{});
  EXPECT_EQ(file.write(bytes_of(data) + kRecord, kRecord), Status{});
  EXPECT_EQ(file.write(bytes_of(data), 0), Status{});
  EXPECT_EQ(platform.writes, (std::vector<std::size_t>{kRecord, kRecord}));
  EXPECT_EQ(file.close(), Status{});
  EXPECT_EQ(read_file("SK.DAT"), data);
  expect_silent();
}

TEST_F(FileLayerTest, BinaryOpenFailures) {
  BinaryFile missing(files);
  EXPECT_EQ(missing.open("NONE.DAT", OPEN_READ), Status::abort(FILE_CANNOT_OPEN, 2));
  expect_silent();
  BinaryFile nowhere(files);
  EXPECT_EQ(nowhere.open("NODIR/SK.DAT", OPEN_CREATE), Status::abort(FILE_FAILED, 3));
  EXPECT_EQ(platform.err, "\nFile creation error: Path not found\n");
  EXPECT_FALSE(missing.is_open() || nowhere.is_open());
}

// A failed binary replacement leaves the old file exactly as it was: a
// write that meets a full disk or an error, a failed close, an abandon.
TEST_F(FileLayerTest, AFailedBinaryReplacementLeavesTheOldFile) {
  const std::string old = raw_bytes(3 * kRecord);
  const std::string record(kRecord, 'r');
  enum class Fault { short_write, write_error, close_error, abandon };
  const struct {
    const char* label;
    Fault fault;
    Status second_write;
    Status close;
    const char* console;
  } cases[] = {
      {"FullDisk", Fault::short_write, Status::abort(FILE_DISK_FULL, 8), Status{},
       "\nDisk write error: Insufficient memory\n"},
      {"WriteError", Fault::write_error, Status::abort(FILE_FAILED, 31), Status{},
       "\nDisk write error: General failure\n"},
      {"FailedClose", Fault::close_error, Status{}, Status::abort(FILE_FAILED, 31),
       "\nFile close error: General failure\n"},
      {"Abandon", Fault::abandon, Status{}, Status{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform.err.clear();
    write_file("SK.DAT", old);
    if (c.fault == Fault::short_write) platform.short_write(2);
    if (c.fault == Fault::write_error) platform.fail_file_call(FileCall::write, 2, EIO);
    if (c.fault == Fault::close_error) platform.fail_file_call(FileCall::close, 1, EIO);
    BinaryFile file(files);
    ASSERT_EQ(file.open("SK.DAT", OPEN_CREATE), Status{});
    EXPECT_EQ(file.write(bytes_of(record), kRecord), Status{});
    EXPECT_EQ(file.write(bytes_of(record), kRecord), c.second_write);
    if (c.fault == Fault::abandon) {
      file.abandon();
    } else {
      EXPECT_EQ(file.close(), c.close);
    }
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(platform.err, c.console);
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(read_file("SK.DAT"), old);
    EXPECT_EQ(directory_names(), std::vector<std::string>{"SK.DAT"});
  }
}

}  // namespace
}  // namespace kesto::testing
