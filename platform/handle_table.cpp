/*
 * Slots are emptied and refilled but never erased, so a handle keeps its number while other files
 * come and go.
 */
#include "platform/handle_table.h"

#include <utility>

namespace kesto {

int HandleTable::add(OpenFile file) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = std::move(file);
      return static_cast<int>(i) + kFirstHandle;
    }
  }
  // Growth may move every OpenFile, so a pointer from find() must not be kept across add().
  files_.push_back(std::move(file));
  return static_cast<int>(files_.size() - 1) + kFirstHandle;
}

OpenFile HandleTable::take(int handle) {
  OpenFile* file = find(handle);
  // The move only copies the int fd, so the slot counts as in use until it is overwritten.
  OpenFile taken = std::move(*file);
  *file = OpenFile{};
  return taken;
}

std::vector<int> HandleTable::handles() const {
  std::vector<int> in_use;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd >= 0) in_use.push_back(static_cast<int>(i) + kFirstHandle);
  }
  return in_use;
}

}  // namespace kesto
