// One open file of the file layer, owned. The destructor ends the file's use
// as the server's shutdown always has: a file being written is abandoned, so
// that a replacement cut off in the middle never takes the old file's place;
// one being read is closed, and a failed close shows its message.
#pragma once

#include <cstdint>

#include "fileio/file_layer.h"
#include "link/status.h"

namespace kesto {

class FileHandle {
 public:
  explicit FileHandle(FileLayer& files) : files_(files) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens a text file (mode OPEN_READ or OPEN_CREATE). On failure: the file
  // layer's failure, and nothing is held.
  Status open_text(const char* name, int mode, CreateKind kind = CreateKind::replace);
  // Opens a binary file, the same way.
  Status open_binary(const char* name, int mode);

  bool is_open() const { return handle_ != -1; }
  FileLayer& files() { return files_; }
  // REQUIRES: is_open()
  std::int16_t handle() const { return handle_; }

  // The file layer has closed the file itself (a read or write failed, or
  // the end of the file was read): nothing is held any more.
  void forget() { handle_ = -1; }
  // Closes the file; a file being written takes the old one's place. ok, or
  // the close's failure (the file is gone either way).
  Status close();
  // Ends the file's use without a report; a file being written is removed.
  void abandon();

 private:
  FileLayer& files_;
  std::int16_t handle_ = -1;
  bool binary_ = false;
  bool writing_ = false;
};

}  // namespace kesto
