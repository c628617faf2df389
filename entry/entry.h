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
#include <span>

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

inline constexpr std::size_t kMaxEntryText = 64;                      // the diary's own limit
inline constexpr std::size_t kMaxEntryRecord = kEntryHeadSize + 255;  // the longest record there is
inline constexpr std::uint8_t kNoAlarm = 0;
inline constexpr int kMaxAlarmMinutes = 59;  // alarm byte 60
// The largest block a size packet can announce.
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

// The key order of every program: true when key a (kKeySize bytes: year,
// month, day, hour, minute) is strictly earlier than key b, each byte
// compared as a signed 8-bit number. A year byte of 128 or more thus lies
// before year 0; the diary's own fields are all below 128, where this is
// the plain order of the numbers.
bool key_earlier(const std::uint8_t* a, const std::uint8_t* b);

// The records' keys in that order: the order of the sort and of the merge.
inline bool entry_earlier(const std::uint8_t* a, const std::uint8_t* b) {
  return key_earlier(a + ENTRY_YEAR, b + ENTRY_YEAR);
}

// Writes '0' + n / 10 and '0' + n % 10 (100 gives ":0"). Inline: the text
// writer gives two of them each entry.
inline void put_two_digits(int n, std::uint8_t* place) {
  place[0] = static_cast<std::uint8_t>('0' + n / 10);
  place[1] = static_cast<std::uint8_t>('0' + n % 10);
}

// The alarm mark "(A)" that carries an alarm inside a text: nothing for
// alarm 0, "(A)" for minutes 0, "(A)" and two digits otherwise. Writes the
// mark of the entry's alarm at place and returns its length, 0, 3 or 5.
int append_alarm_mark(const std::uint8_t* entry, std::uint8_t* place, int minutes);

// The alarm mark found at the end of a text by extract_alarm_mark.
struct AlarmMark {
  int text_length = 0;     // the text's length without the mark
  std::uint8_t alarm = 0;  // 0 none, minutes + 1
  bool too_early = false;  // a mark of 60..99 minutes: an error, no entry
};

// Looks for the last "(A)" or "(a)" in text followed by nothing but blanks
// (bytes of code 20h or below) and at most one number of one or two digits.
// When found: the length before the "(" and minutes + 1 as the alarm;
// otherwise the whole length and no alarm.
AlarmMark extract_alarm_mark(std::span<const std::uint8_t> text);

// The mark that extract_alarm_mark would take in text: the index of its "("
// and its minutes (0..99, 0 for a bare mark), or -1 when there is none.
int find_alarm_mark(std::span<const std::uint8_t> text, int* minutes);

// The length to keep of a text of an entry without an alarm that has been
// cut to text.size() characters: a cut that ends in what the reader would
// take as an alarm mark (a mark the whole text did not have there) loses
// that mark too, and so on, so the kept text reads back with no alarm.
int trim_cut_alarm_marks(std::span<const std::uint8_t> text);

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
