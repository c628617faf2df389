#include "fileio/file_layer.h"

namespace kesto {

namespace {
constexpr int kNoMessage = -1;
}  // namespace

Status FileLayer::fail(std::int16_t code, int message, int dos_error) {
  if (message != kNoMessage && messages_ == Messages::shown) {
    if (Status shown = print_file_error(texts_, message, dos_error); !shown.ok()) return shown;
  }
  return Status::abort(code, dos_error);
}

Status FileLayer::open_failed(OpenMode mode, int dos_error) {
  if (mode == OPEN_READ) return fail(FILE_CANNOT_OPEN, kNoMessage, dos_error);
  return fail(FILE_FAILED, ERR_FILE_CREATION, dos_error);
}

FileHandle::~FileHandle() {
  if (!is_open()) return;
  if (writing_) {
    abandon();
  } else {
    // What a failed close says has been shown; the end goes on regardless.
    static_cast<void>(close());
  }
}

// Read-only for reading, so that a diary marked read-only can still be read.
Status FileHandle::open(const char* name, OpenMode mode, CreateKind kind, bool buffered) {
  Platform& platform = files_.platform();
  const OpenResult opened = mode == OPEN_READ ? platform.open_file(name, FileAccess::read_only)
                                              : platform.create_file(name, kind);
  if (!opened.ok()) return files_.open_failed(mode, opened.dos_error);
  if (buffered) platform.use_buffer(opened.handle);
  handle_ = opened.handle;
  writing_ = mode == OPEN_CREATE;
  return Status{};
}

Status FileHandle::fail(std::int16_t code, int message, int dos_error) {
  const Status failure = files_.fail(code, message, dos_error);
  abandon();
  return failure;
}

// A short write is never retried: the disk is full.
Status FileHandle::check_write(const IoResult& written, std::size_t count) {
  if (written.ok() && written.count == count) return Status{};
  const std::int16_t code = written.disk_full || written.ok() ? FILE_DISK_FULL : FILE_FAILED;
  return fail(code, ERR_DISK_WRITE, written.dos_error);
}

Status FileHandle::flush() {
  if (!is_open()) return files_.fail(FILE_FAILED, kNoMessage, 0);
  const IoResult flushed = platform().flush_file(handle_);
  if (flushed.ok()) return Status{};
  return fail(flushed.disk_full ? FILE_DISK_FULL : FILE_FAILED, ERR_DISK_WRITE, flushed.dos_error);
}

Status FileHandle::close_at_end() {
  const int handle = handle_;
  handle_ = -1;
  const DosResult closed = platform().close_file(handle);
  if (closed.ok()) return Status{};
  return files_.fail(FILE_FAILED, ERR_FILE_CLOSE, closed.dos_error);
}

// What is still held back and cannot be stored fails as the write that
// would have stored it.
Status FileHandle::close() {
  if (!is_open()) return Status{};
  if (Status s = flush(); !s.ok()) return s;
  return close_at_end();
}

void FileHandle::abandon() {
  if (!is_open()) return;
  const int handle = handle_;
  handle_ = -1;
  platform().discard_file(handle);
}

}  // namespace kesto
