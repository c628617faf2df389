#include "entry/sort.h"

#include <cstring>
#include <utility>
#include <vector>

#include "entry/entry.h"
#include "entry/sort_internal.h"

namespace kesto {

namespace {

// An entry's key as one number: the five key bytes, each with its sign bit
// flipped so that the signed order of the bytes becomes the unsigned order
// of the number, above the entry's offset (24 bits, more than any block has).
constexpr int kOffsetBits = 24;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::size_t kRadix = 256;

std::uint64_t sort_key(const std::uint8_t* entry, std::size_t offset) {
  std::uint64_t key = 0;
  for (std::size_t i = ENTRY_YEAR; i < ENTRY_YEAR + kKeySize; ++i)
    key = key << 8 | (entry[i] ^ 0x80u);
  return key << kOffsetBits | offset;
}

// The entries of the block, as the walker sees them (a record running past
// the size ends them), and whether they are in order already.
struct BlockShape {
  std::size_t entries = 0;
  std::size_t entries_end = 0;  // offset just past the last entry
  bool ordered = true;
};

BlockShape shape_of(const std::uint8_t* block, std::size_t size) {
  BlockShape shape;
  const std::uint8_t* previous = nullptr;
  for (BlockWalker walker(block, size); !walker.at_end(); walker.next()) {
    const std::uint8_t* entry = walker.entry();
    if (previous != nullptr && entry_earlier(entry, previous)) shape.ordered = false;
    previous = entry;
    ++shape.entries;
    shape.entries_end = static_cast<std::size_t>(entry - block) + entry_size(entry);
  }
  return shape;
}

// Sorts the keys by their five key bytes, least significant first, one
// stable counting pass per byte; the counts of all five come from one pass
// over the keys, and a byte that is the same in every key needs no pass.
// Stable: entries with equal keys keep their order. Returns the array that
// holds the sorted keys (keys or spare).
std::uint64_t* radix_sort(std::uint64_t* keys, std::uint64_t* spare, std::size_t count) {
  if (count == 0) return keys;
  std::uint32_t counts[kKeySize][kRadix] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t key = keys[i] >> kOffsetBits;
    for (std::size_t byte = 0; byte < kKeySize; ++byte) ++counts[byte][(key >> (8 * byte)) & 0xFF];
  }
  for (std::size_t byte = 0; byte < kKeySize; ++byte) {
    const std::size_t shift = kOffsetBits + 8 * byte;
    std::uint32_t* starts = counts[byte];
    if (starts[(keys[0] >> shift) & 0xFF] == count) continue;
    std::uint32_t next = 0;
    for (std::size_t digit = 0; digit < kRadix; ++digit) {
      const std::uint32_t here = starts[digit];
      starts[digit] = next;
      next += here;
    }
    for (std::size_t i = 0; i < count; ++i) spare[starts[(keys[i] >> shift) & 0xFF]++] = keys[i];
    std::swap(keys, spare);
  }
  return keys;
}

// The sort itself, on the block's shape, with room for two keys per entry.
void sort_entries(std::uint8_t* block, const BlockShape& shape, std::uint8_t* scratch,
                  std::uint64_t* keys, std::uint64_t* spare) {
  // Already in order, the usual case for a file that the server wrote: no
  // entry moves, and the walk was the only work.
  if (shape.ordered) return;
  std::size_t n = 0;
  for (BlockWalker walker(block, shape.entries_end); !walker.at_end(); walker.next()) {
    keys[n++] = sort_key(walker.entry(), static_cast<std::size_t>(walker.entry() - block));
  }
  const std::uint64_t* sorted = radix_sort(keys, spare, n);
  // The entries, copied once in their new order; they fill exactly the bytes
  // they filled before. What lies after them stays as it was: the end marker
  // of a sound block, or a damaged tail (a record running past the size).
  std::memcpy(scratch, block, shape.entries_end);
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* entry = scratch + (sorted[i] & kOffsetMask);
    const std::size_t length = entry_size(entry);
    std::memcpy(block + at, entry, length);
    at += length;
  }
}

// Bytes for the scratch copy and the two key arrays of a block's sort.
std::size_t sort_area_size(std::size_t size, const BlockShape& shape) {
  const std::size_t keys = 2 * shape.entries * sizeof(std::uint64_t);
  return keys + size;
}

}  // namespace

void sort_block_with(std::span<std::uint8_t> bytes, std::uint8_t* scratch) {
  const std::size_t size = bytes.size();
  if (size == 0) return;
  const BlockShape shape = shape_of(bytes.data(), size);
  std::vector<std::uint64_t> keys(2 * shape.entries);
  sort_entries(bytes.data(), shape, scratch, keys.data(), keys.data() + shape.entries);
}

BlockBytes sorted_block(std::span<const std::uint8_t> block) {
  BlockBytes sorted;
  for (std::span<const std::uint8_t> record : records_of(block)) {
    sorted.insert(sorted.end(), record.begin(), record.end());
  }
  sorted.push_back(kEndMarker);
  std::vector<std::uint8_t> scratch(sorted.size());
  sort_block_with(sorted, scratch.data());
  return sorted;
}

// One area from the platform holds the key arrays and the scratch copy.
Status sort_block(Platform& platform, std::span<std::uint8_t> block) {
  if (block.empty()) return Status{};
  const BlockShape shape = shape_of(block.data(), block.size());
  void* area = platform.allocate(sort_area_size(block.size(), shape));
  if (area == nullptr) return Status::abort(ABORT_OUT_OF_MEMORY);
  auto* keys = static_cast<std::uint64_t*>(area);
  auto* scratch = reinterpret_cast<std::uint8_t*>(keys + 2 * shape.entries);
  sort_entries(block.data(), shape, scratch, keys, keys + shape.entries);
  platform.release(area);
  return Status{};
}

}  // namespace kesto
