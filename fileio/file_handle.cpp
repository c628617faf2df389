/*
 * Keeps one handle number of the file layer together with two facts noted at the open: whether the
 * file is binary and whether it is being written. Close and abandon pick the layer's matching call
 * by the first, the destructor chooses between those two by the second.
 */
#include "fileio/file_handle.h"

namespace kesto {

FileHandle::~FileHandle() {
  if (!is_open()) return;
  if (writing_) {
    abandon();
  } else {
    // What a failed close says has been shown; the end goes on regardless.
    static_cast<void>(close());
  }
}

Status FileHandle::open_text(const char* name, int mode, CreateKind kind) {
  const std::int16_t handle = files_.open_text_file(name, mode, kind);
  if (files_.file_error) return files_.failure();
  // Set only past the error check, so a failed open on a fresh object leaves is_open() false.
  handle_ = handle;
  binary_ = false;
  writing_ = mode != OPEN_READ;
  return Status{};
}

Status FileHandle::open_binary(const char* name, int mode) {
  const std::int16_t handle = files_.open_binary_file(name, mode);
  if (files_.file_error) return files_.failure();
  handle_ = handle;
  binary_ = true;
  writing_ = mode != OPEN_READ;
  return Status{};
}

Status FileHandle::close() {
  if (!is_open()) return Status{};
  const std::int16_t handle = handle_;
  // Given up before the layer's call: even after a failed close, the destructor finds nothing to
  // end.
  handle_ = -1;
  if (binary_) {
    files_.close_binary_file(handle);
  } else {
    files_.close_text_file(handle);
  }
  return files_.file_error ? files_.failure() : Status{};
}

void FileHandle::abandon() {
  if (!is_open()) return;
  const std::int16_t handle = handle_;
  handle_ = -1;
  if (binary_) {
    files_.discard_binary_file(handle);
  } else {
    files_.discard_text_file(handle);
  }
}

}  // namespace kesto
