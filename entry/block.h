// Entry blocks in memory, and the building of a block entry by entry.
//
// A Block owns its area, which comes from the platform (so that a test's
// platform can refuse it), or from the heap for a program that has no
// platform object (tallymate, the calendar bridge); a built block starts at
// kBlockStep bytes and keeps kBlockReserve bytes free, so that no converter
// needs a room check of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "entry/entry.h"
#include "link/status.h"
#include "platform/platform.h"

namespace kesto {

inline constexpr std::size_t kBlockStep = 20000;   // first size and growth of a built block
inline constexpr std::size_t kBlockReserve = 512;  // free room kept in a growing block

// How often a built block grows on its way to the largest one (past 19488,
// 39488 and 59488 bytes in use): the keep-alives it may cost.
inline constexpr int kBlockGrowths = [] {
  std::size_t capacity = kBlockStep;
  int growths = 0;
  while (kMaxBuiltBlockSize > capacity - kBlockReserve) {
    capacity += kBlockStep;
    ++growths;
  }
  return growths;
}();
// The most entries a built block holds: each at least a head and one byte.
inline constexpr int kMostBlockEntries =
    static_cast<int>((kMaxBuiltBlockSize - 1) / (kEntryHeadSize + 1));

class Block {
 public:
  explicit Block(Platform& platform) : platform_(&platform) {}
  Block() = default;  // an area from the heap
  ~Block() { release(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Gives the block a fresh area of capacity bytes, size 0. The area it held
  // is released once the new one is had, so the block never holds a
  // released area. No memory: Status::abort(ABORT_OUT_OF_MEMORY), the block
  // as it was.
  Status renew(std::size_t capacity);
  // Enlarges the area to capacity bytes, keeping its contents. No memory:
  // Status::abort(ABORT_OUT_OF_MEMORY), the block as it was.
  Status enlarge(std::size_t capacity);
  void release();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  // The bytes that count: the bound of every walk over the block.
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }
  // The block's bytes as a span; empty when there is no area.
  std::span<const std::uint8_t> bytes() const {
    return data_ == nullptr ? std::span<const std::uint8_t>{} : std::span{data_, size_};
  }

 private:
  Platform* platform_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Called before a growing block is enlarged; the server sends a keep-alive
// there, since the handheld has been waiting. A failure ends the building.
using BeforeGrowth = std::function<Status()>;

// Builds a block of records into a Block: owns the growth and the size rule.
class BlockBuilder {
 public:
  BlockBuilder(Block& block, BeforeGrowth before_growth)
      : block_(block), before_growth_(std::move(before_growth)) {}

  // A fresh area of kBlockStep bytes. No memory: abort code 6.
  Status start();
  // Where the next record goes; at least kBlockReserve bytes are free there.
  std::uint8_t* end() { return block_.data() + used_; }
  std::size_t used() const { return used_; }
  // REQUIRES: a record of n bytes has been written at end().
  void commit(std::size_t n) { used_ += n; }
  // A block of used() + n bytes and its end marker must be one the handheld
  // can be sent: at most kMaxBuiltBlockSize. A larger one ends the request
  // with abort code 6, as when memory runs out.
  Status check_room(std::size_t n) const {
    if (used_ + n + 1 > kMaxBuiltBlockSize) return Status::abort(ABORT_OUT_OF_MEMORY);
    return Status{};
  }
  // Copies the record at entry to end() after check_room.
  Status append(const std::uint8_t* entry);
  // When the bytes in use exceed the area less kBlockReserve: before_growth,
  // then the area grows by kBlockStep. No memory: abort code 6.
  Status keep_reserve() { return used_ <= capacity_ - kBlockReserve ? Status{} : grow(); }
  // The entry that one input gives: keep_reserve, then parse(place, size)
  // writes at most one record at place and sets its size (0 for none), and
  // the size rule is checked. parse's failure, or the first that comes.
  template <class Parse>
  Status append_parsed(Parse&& parse) {
    if (Status s = keep_reserve(); !s.ok()) return s;
    std::size_t appended = 0;
    const Status s = parse(end(), appended);
    commit(appended);
    if (!s.ok()) return s;
    return check_room(0);
  }
  // Writes the end marker; the block's size is then the bytes in use.
  void finish();

 private:
  Status grow();  // keep_reserve when the reserve is used up

  Block& block_;
  BeforeGrowth before_growth_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kesto
