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

constexpr int kRecord = 31;

// Bytes a text translation would change: CR, LF, Ctrl-Z, NUL and 255.
std::string raw_bytes(std::size_t count) {
  std::string bytes;
  const char pattern[] = {'\r', '\n', '\x1a', '\0', '\xff', 'A'};
  for (std::size_t i = 0; i < count; ++i) bytes += pattern[i % sizeof pattern];
  return bytes;
}

struct RecordCase {
  const char* label;
  std::size_t size;
  std::vector<int> results;  // of each read, the last one the end
};
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.label;
}

class BinaryReadTest : public FileLayerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(BinaryReadTest, ReadsRecordsThenReportsTheEnd) {
  const std::string disk = raw_bytes(GetParam().size);
  write_file("SK.DAT", disk);
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  ASSERT_GE(handle, 5);
  std::string got;
  std::vector<int> results;
  std::uint8_t record[kRecord];
  while (files.file_error == 0 && results.size() < 10) {
    const int count = files.read_binary(handle, record, kRecord);
    results.push_back(count);
    if (count > 0)
      got.append(reinterpret_cast<const char*>(record), static_cast<std::size_t>(count));
  }
  EXPECT_EQ(results, GetParam().results);
  EXPECT_EQ(got, disk);
  EXPECT_EQ(files.file_error_code, FILE_END);
  expect_silent();
}

const RecordCase kRecordCases[] = {
    {"ShortLastRecord", 70, {31, 31, 8, 0}}, {"WholeRecords", 62, {31, 31, 0}}, {"Empty", 0, {0}}};

INSTANTIATE_TEST_SUITE_P(Cases, BinaryReadTest, ::testing::ValuesIn(kRecordCases),
                         case_label<RecordCase>);

TEST_F(FileLayerTest, BinaryCountOfZeroTouchesNothing) {
  write_file("SK.DAT", "abc");
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  std::uint8_t record[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(files.read_binary(handle, record, 0), 0);
  EXPECT_EQ(files.file_error, 0);
  EXPECT_EQ(std::memcmp(record, "####", 4), 0);
  EXPECT_EQ(files.read_binary(handle, record, 4), 3);  // still open, nothing consumed
  EXPECT_EQ(std::memcmp(record, "abc", 3), 0);
  files.close_binary_file(handle);
}

TEST_F(FileLayerTest, BinaryReadOnlyFileCanBeRead) {
  write_file("SK.DAT", "abc");
  ASSERT_EQ(chmod("SK.DAT", 0444), 0);
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  ASSERT_GE(handle, 5);
  std::uint8_t record[kRecord];
  EXPECT_EQ(files.read_binary(handle, record, kRecord), 3);
  files.close_binary_file(handle);
  EXPECT_EQ(files.file_error, 0);
}

TEST_F(FileLayerTest, BinaryReadError) {
  write_file("SK.DAT", raw_bytes(40));
  platform.fail_file_call(FileCall::read, 2, EIO);
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  std::uint8_t record[kRecord];
  ASSERT_EQ(files.read_binary(handle, record, kRecord), kRecord);
  EXPECT_EQ(files.read_binary(handle, record, kRecord), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk read error: General failure\n");
}

// A read that the system completes with fewer bytes than asked is not the
// end of a record: the layer reads on until the record is whole or the file
// has ended, so no later record is misaligned.
TEST_F(FileLayerTest, BinaryShortReadsAreGatheredIntoWholeRecords) {
  const std::string disk = raw_bytes(70);
  for (const std::size_t cap : {std::size_t{1}, std::size_t{7}, std::size_t{30}}) {
    write_file("SK.DAT", disk);
    platform.read_cap = cap;
    files.file_error = 0;
    const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
    ASSERT_GE(handle, 5);
    std::string got;
    std::vector<int> results;
    std::uint8_t record[kRecord];
    while (files.file_error == 0 && results.size() < 10) {
      const int count = files.read_binary(handle, record, kRecord);
      results.push_back(count);
      if (count > 0)
        got.append(reinterpret_cast<const char*>(record), static_cast<std::size_t>(count));
    }
    EXPECT_EQ(results, (std::vector<int>{31, 31, 8, 0})) << cap;
    EXPECT_EQ(got, disk) << cap;
    EXPECT_EQ(files.file_error_code, FILE_END) << cap;
  }
  expect_silent();
}

TEST_F(FileLayerTest, BinaryReadErrorInTheMiddleOfARecordFailsTheRead) {
  write_file("SK.DAT", raw_bytes(40));
  platform.read_cap = 10;
  platform.fail_file_call(FileCall::read, 2, EIO);
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  std::uint8_t record[kRecord];
  EXPECT_EQ(files.read_binary(handle, record, kRecord), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk read error: General failure\n");
}

TEST_F(FileLayerTest, BinaryFailedCloseAtTheEnd) {
  write_file("SK.DAT", "");
  platform.fail_file_call(FileCall::close, 1, EIO);
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_READ);
  std::uint8_t record[kRecord];
  EXPECT_EQ(files.read_binary(handle, record, kRecord), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
}

TEST_F(FileLayerTest, BinaryWritesGoStraightThrough) {
  write_file("SK.DAT", "old");
  const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_CREATE);
  ASSERT_GE(handle, 5);
  const std::string data = raw_bytes(2 * kRecord);
  files.write_binary(handle, bytes_of(data), kRecord);
  files.write_binary(handle, bytes_of(data) + kRecord, kRecord);
  files.write_binary(handle, bytes_of(data), 0);
  EXPECT_EQ(platform.writes, (std::vector<std::size_t>{kRecord, kRecord}));
  files.close_binary_file(handle);
  EXPECT_EQ(files.file_error, 0);
  EXPECT_EQ(read_file("SK.DAT"), data);
  expect_silent();
}

TEST_F(FileLayerTest, BinaryMissingFileForReadingIsSilent) {
  EXPECT_EQ(files.open_binary_file("NONE.DAT", OPEN_READ), -1);
  expect_failure(FILE_CANNOT_OPEN);
  expect_silent();
}

TEST_F(FileLayerTest, BinaryCreateInAMissingDirectory) {
  EXPECT_EQ(files.open_binary_file("NODIR/SK.DAT", OPEN_CREATE), -1);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile creation error: Path not found\n");
}

// A failed binary replacement leaves the old file exactly as it was.
class FailedBinaryReplacementTest : public FileLayerTest {
 protected:
  void SetUp() override { write_file("SK.DAT", old_); }
  void expect_old_file_kept() {
    EXPECT_EQ(read_file("SK.DAT"), old_);
    EXPECT_EQ(directory_names(), std::vector<std::string>{"SK.DAT"});
  }
  std::int16_t create_and_write_one() {
    const std::int16_t handle = files.open_binary_file("SK.DAT", OPEN_CREATE);
    files.write_binary(handle, bytes_of(record_), kRecord);
    EXPECT_EQ(files.file_error, 0);
    return handle;
  }
  const std::string old_ = raw_bytes(3 * kRecord);
  const std::string record_ = std::string(kRecord, 'r');
};

TEST_F(FailedBinaryReplacementTest, FullDisk) {
  platform.short_write(2);
  const std::int16_t handle = create_and_write_one();
  files.write_binary(handle, bytes_of(record_), kRecord);
  expect_failure(FILE_DISK_FULL);
  EXPECT_EQ(platform.err, "\nDisk write error: Insufficient memory\n");
  expect_old_file_kept();
}

TEST_F(FailedBinaryReplacementTest, WriteError) {
  platform.fail_file_call(FileCall::write, 2, EIO);
  const std::int16_t handle = create_and_write_one();
  files.write_binary(handle, bytes_of(record_), kRecord);
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nDisk write error: General failure\n");
  expect_old_file_kept();
}

TEST_F(FailedBinaryReplacementTest, FailedClose) {
  platform.fail_file_call(FileCall::close, 1, EIO);
  files.close_binary_file(create_and_write_one());
  expect_failure(FILE_FAILED);
  EXPECT_EQ(platform.err, "\nFile close error: General failure\n");
  expect_old_file_kept();
}

TEST_F(FailedBinaryReplacementTest, DiscardWithoutAReport) {
  files.discard_binary_file(create_and_write_one());
  EXPECT_EQ(files.file_error, 0);
  expect_silent();
  expect_old_file_kept();
}

}  // namespace
}  // namespace kesto::testing
