/*
 * Obtains, enlarges and frees the memory under an entry block, and fills it record by record.
 * start has to come first, since the other builder steps need its area; finish comes last, as the
 * Block's size stays 0 until then.
 */
#include "entry/block.h"

#include <cstdlib>
#include <cstring>

namespace kesto {

Status Block::renew(std::size_t capacity) {
  // malloc(0) may return null, which would pass for lack of memory, so at least one byte is
  // requested.
  void* area = platform_ != nullptr ? platform_->allocate(capacity)
                                    : std::malloc(capacity == 0 ? 1 : capacity);
  if (area == nullptr) return Status::abort(ABORT_OUT_OF_MEMORY);
  release();
  data_ = static_cast<std::uint8_t*>(area);
  size_ = 0;
  return Status{};
}

Status Block::enlarge(std::size_t capacity) {
  void* larger = platform_ != nullptr ? platform_->reallocate(data_, capacity)
                                      : std::realloc(data_, capacity == 0 ? 1 : capacity);
  if (larger == nullptr) return Status::abort(ABORT_OUT_OF_MEMORY);
  data_ = static_cast<std::uint8_t*>(larger);
  return Status{};
}

void Block::release() {
  if (data_ != nullptr) {
    if (platform_ != nullptr) {
      platform_->release(data_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  size_ = 0;
}

Status BlockBuilder::start() {
  used_ = 0;
  capacity_ = kBlockStep;
  return block_.renew(capacity_);
}

Status BlockBuilder::append(const std::uint8_t* entry) {
  const std::size_t n = entry_size(entry);
  if (Status s = check_room(n); !s.ok()) return s;
  std::memcpy(end(), entry, n);
  commit(n);
  return Status{};
}

Status BlockBuilder::grow() {
  if (before_growth_) {
    if (Status s = before_growth_(); !s.ok()) return s;
  }
  if (Status s = block_.enlarge(capacity_ + kBlockStep); !s.ok()) return s;
  // Raised only after enlarge succeeds, so 20000 becomes 40000 only with the area to match.
  capacity_ += kBlockStep;
  return Status{};
}

void BlockBuilder::finish() {
  *end() = kEndMarker;
  // The marker counts, so a block without entries has size 1.
  commit(1);
  block_.set_size(used_);
}

}  // namespace kesto
