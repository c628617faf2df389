// The entry record and the entry block: the form in which diaries travel over
// the link and are held in memory.
//
// Entry record: a seven-byte head, then text_length bytes of text.
//   0 text_length 1..255 (0 here is the block's end marker, not a record)
//   1 year    years since 1900, 0..99
//   2 month   0 January .. 11 December
//   3 day     0 the 1st .. month's length less one
//   4 hour    0..23
//   5 minute  0..59 (entries read from a PC file: 0 or 30)
//   6 alarm   0 none, 1 at the entry's time, n + 1 n minutes early (n 1..59)
//   7 text    no terminator
// Entry block: records back to back, then one zero byte. Its size counts the
// end marker; an empty block is the single byte 0, size 1; at most 65535.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesto {

inline constexpr std::size_t ENTRY_TEXT_LENGTH = 0;
inline constexpr std::size_t ENTRY_YEAR = 1;
inline constexpr std::size_t ENTRY_MONTH = 2;
inline constexpr std::size_t ENTRY_DAY = 3;
inline constexpr std::size_t ENTRY_HOUR = 4;
inline constexpr std::size_t ENTRY_MINUTE = 5;
inline constexpr std::size_t ENTRY_ALARM = 6;
inline constexpr std::size_t ENTRY_TEXT = 7;
inline constexpr std::size_t kEntryHeadSize = 7;
inline constexpr std::size_t kKeySize = 5;  // year, month, day, hour, minute

inline constexpr std::size_t kMaxEntryText = 64;  // the diary's own limit
inline constexpr std::size_t kMaxBlockSize = 65535;
// The largest block that the server builds from a PC file or a merge. A size
// of 65535 would be announced as 255, 255, which the handheld cannot tell
// from the keep-alive packet that comes before the size during RECEIVE and
// MERGE; such a block ends the request like one that passes 65535.
inline constexpr std::size_t kMaxBuiltBlockSize = kMaxBlockSize - 1;
inline constexpr std::uint8_t kEndMarker = 0;

// Bytes the record at e occupies.
inline std::size_t entry_size(const std::uint8_t* e) {
  return e[ENTRY_TEXT_LENGTH] + kEntryHeadSize;
}

// Year 0 (1900) is not a leap year; every other year divisible by 4 is.
inline bool is_leap_year(int year) {
  return year != 0 && year % 4 == 0;
}

// Walks a block bounded by its end marker and by its size: a record whose
// head or text would reach past the size ends the walk, so nothing beyond the
// block is ever read, however damaged it is.
class BlockWalker {
 public:
  BlockWalker(const std::uint8_t* block, std::size_t size) : pos_(block), end_(block + size) {}
  bool at_end() const {
    if (pos_ >= end_ || *pos_ == kEndMarker) return true;
    return static_cast<std::size_t>(end_ - pos_) < entry_size(pos_);
  }
  // REQUIRES: !at_end()
  const std::uint8_t* entry() const { return pos_; }
  void next() { pos_ += entry_size(pos_); }
  const std::uint8_t* position() const { return pos_; }

 private:
  const std::uint8_t* pos_;
  const std::uint8_t* end_;
};

}  // namespace kesto
