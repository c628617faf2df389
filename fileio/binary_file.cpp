#include "fileio/binary_file.h"

#include <algorithm>

namespace kesto {

namespace {
constexpr int kNoMessage = -1;
}  // namespace

Status BinaryFile::open(const char* name, OpenMode mode) {
  return file_.open(name, mode, CreateKind::replace, true);
}

// A system read may give fewer bytes than asked before the end of the file
// (a pipe, a network drive, a signal); taking that as a short record would
// misalign every record after it.
ReadResult BinaryFile::read(std::uint8_t* destination, std::size_t count) {
  if (count == 0) return ReadResult{};
  if (!is_open()) return ReadResult{file_.files().fail(FILE_FAILED, kNoMessage, 0), 0, false};
  std::size_t gathered = 0;
  while (gathered < count) {
    const IoResult got =
        file_.platform().read_file(file_.handle(), destination + gathered, count - gathered);
    if (!got.ok())
      return ReadResult{file_.fail(FILE_FAILED, ERR_DISK_READ, got.dos_error), 0, false};
    if (got.count == 0) break;
    gathered += std::min(got.count, count - gathered);
  }
  if (gathered > 0) return ReadResult{Status{}, gathered, false};
  return end_of_file();
}

ReadResult BinaryFile::read_some(std::uint8_t* destination, std::size_t count) {
  if (!is_open()) return ReadResult{file_.files().fail(FILE_FAILED, kNoMessage, 0), 0, false};
  const IoResult got = file_.platform().read_file(file_.handle(), destination, count);
  if (!got.ok()) return ReadResult{file_.fail(FILE_FAILED, ERR_DISK_READ, got.dos_error), 0, false};
  return ReadResult{Status{}, std::min(got.count, count), false};
}

ReadResult BinaryFile::end_of_file() {
  const Status closed = file_.close_at_end();
  return ReadResult{closed, 0, closed.ok()};
}

Status BinaryFile::write(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return Status{};
  if (!is_open()) return file_.files().fail(FILE_FAILED, kNoMessage, 0);
  return file_.check_write(file_.platform().write_file(file_.handle(), data, count), count);
}

}  // namespace kesto
