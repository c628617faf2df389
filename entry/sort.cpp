#include "entry/sort.h"

#include <cstring>

#include "entry/entry.h"
#include "entry/sort_internal.h"

namespace kesto {

namespace {

// Offset in the sorted part [0, sorted_end) of the first entry strictly later
// than source, searching from start; sorted_end when there is none.
std::size_t insertion_point(const std::uint8_t* block, std::size_t start, std::size_t sorted_end,
                            const std::uint8_t* source) {
  std::size_t pos = start;
  while (pos < sorted_end && !entry_earlier(source, block + pos)) pos += entry_size(block + pos);
  return pos;
}

}  // namespace

void sort_block_with(std::span<std::uint8_t> bytes, std::uint8_t* scratch) {
  const std::size_t size = bytes.size();
  if (size == 0) return;
  std::uint8_t* block = bytes.data();
  std::memcpy(scratch, block, size);
  std::memset(block, 0, size);

  std::size_t sorted_end = 0;
  std::size_t previous = 0;
  bool has_previous = false;
  BlockWalker source(scratch, size);
  for (; !source.at_end(); source.next()) {
    const std::uint8_t* entry = source.entry();
    const std::size_t n = entry_size(entry);
    // Everything before the previous insertion point is no later than the
    // entry there; when that entry is strictly earlier than the source, the
    // search may start at it. This makes an ordered block linear.
    const std::size_t start = has_previous && entry_earlier(block + previous, entry) ? previous : 0;
    const std::size_t pos = insertion_point(block, start, sorted_end, entry);
    std::memmove(block + pos + n, block + pos, sorted_end - pos);
    std::memcpy(block + pos, entry, n);
    sorted_end += n;
    previous = pos;
    has_previous = true;
  }
  // The sorted entries fill exactly the bytes they filled before. What lies
  // after them is the end marker of a sound block; a damaged tail (a record
  // running past the size) is put back as it was rather than lost.
  std::memcpy(block + sorted_end, scratch + sorted_end, size - sorted_end);
}

Status sort_block(Platform& platform, std::span<std::uint8_t> block) {
  if (block.empty()) return Status{};
  auto* scratch = static_cast<std::uint8_t*>(platform.allocate(block.size()));
  if (scratch == nullptr) return Status::abort(ABORT_OUT_OF_MEMORY);
  sort_block_with(block, scratch);
  platform.release(scratch);
  return Status{};
}

}  // namespace kesto
