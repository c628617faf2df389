// The DOS handles of the real platform's open files: 5 and up (0..4 are the
// standard handles of DOS), each reused once its file's use has ended.
#pragma once

#include <string>
#include <vector>

#include "platform/file_buffer.h"
#include "platform/replace_file.h"

namespace kesto {

// An open file: its descriptor, its buffer, and the replacement it belongs
// to (active while the file replaces path).
struct OpenFile {
  int fd = -1;
  std::string path;  // its host path (for a replacement: the file replaced)
  Replacement replacement;
  FileBuffer buffer;
};

class HandleTable {
 public:
  static constexpr int kFirstHandle = 5;

  // The file's handle: the lowest one free.
  int add(OpenFile file);
  // The open file of the handle; nullptr for a handle that names none.
  // Inline: every read and write of a file asks for it.
  OpenFile* find(int handle) {
    const long index = static_cast<long>(handle) - kFirstHandle;
    if (index < 0 || index >= static_cast<long>(files_.size())) return nullptr;
    OpenFile& file = files_[static_cast<std::size_t>(index)];
    return file.fd >= 0 ? &file : nullptr;
  }
  // Takes the file out of the table; its handle is free again.
  // REQUIRES: find(handle).
  OpenFile take(int handle);
  // The handles in use.
  std::vector<int> handles() const;

 private:
  std::vector<OpenFile> files_;  // index = handle - kFirstHandle; fd -1: free
};

}  // namespace kesto
