// The handheld's diary as tallymate keeps it: entry records (a seven-byte
// head and the text, in code page 437) and the entry block that carries them
// on the link, back to back and ended by a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handheld/peer.h"

namespace kesto::tallymate {

// The entry head: offsets of its fields, then the text.
inline constexpr std::size_t ENTRY_TEXT_LENGTH = 0;
inline constexpr std::size_t ENTRY_YEAR = 1;   // from 1900: 0..99
inline constexpr std::size_t ENTRY_MONTH = 2;  // from 0
inline constexpr std::size_t ENTRY_DAY = 3;    // from 0
inline constexpr std::size_t ENTRY_HOUR = 4;
inline constexpr std::size_t ENTRY_MINUTE = 5;
inline constexpr std::size_t ENTRY_ALARM = 6;  // 0 none, 1 at the time, n + 1 n minutes early
inline constexpr std::size_t kEntryHeadSize = 7;
inline constexpr std::uint8_t kBlockEnd = 0;
// The diary's own limit on a text, and the largest block a size packet announces.
inline constexpr std::size_t kMaxEntryText = 64;
inline constexpr std::size_t kMaxBlockSize = 0xFFFF;
inline constexpr std::uint8_t kNoAlarm = 0;
inline constexpr int kMaxAlarmMinutes = 59;

struct Entry {
  std::uint8_t year = 0, month = 0, day = 0, hour = 0, minute = 0, alarm = kNoAlarm;
  std::string text;  // code page 437, 1..255 bytes
  bool operator==(const Entry&) const = default;
};

// The date-and-time order of entries: year, month, day, hour, minute.
bool entry_earlier(const Entry& a, const Entry& b);
bool same_key(const Entry& a, const Entry& b);

// The first field of an entry outside the diary's ranges: the year 0..99
// (1900-1999), the month 0..11, the day within the month's real length
// (leap years as in valid_date), the hour 0..23, the minute on the half hour
// (0 or 30), the alarm byte 0..60. Pure; nullopt when every field holds.
struct EntryFault {
  const char* field = "";  // "year", "month", "day", "hour", "minute" or "alarm"
  int value = 0;           // the field's byte
  std::string allowed;     // what the field may hold, e.g. "0 to 11"
};
std::optional<EntryFault> entry_fault(const Entry& entry);

// Why a block is refused: entry is the number (from 1) of the first bad
// entry, 0 when the fault is the block's own (no end marker, bytes after it,
// too long); field is the entry field at fault ("" for the block's own, or
// "text length" for a record that runs past the end); why says it all in one
// phrase, e.g. "entry 3 has month byte 200 (allowed: 0 to 11)".
struct BlockFault {
  std::size_t entry = 0;
  std::string field;
  std::string why;
};

// The records of a block. nullopt, with the fault, when the block is not
// well formed (a record that runs past the end, no end marker, bytes after
// the end marker, more than kMaxBlockSize bytes) or an entry lies outside
// the diary's ranges (entry_fault).
std::optional<std::vector<Entry>> entries_of_block(const Bytes& block, BlockFault& fault);
std::optional<std::vector<Entry>> entries_of_block(const Bytes& block, std::string& why);
// The block of entries, end marker included. REQUIRES: every text 1..255 bytes.
Bytes block_of_entries(const std::vector<Entry>& entries);
std::size_t block_size_of(const std::vector<Entry>& entries);

// Inserts after every entry that is not later: the diary stays in key order
// and an entry goes behind those at its own time. Returns its index.
std::size_t insert_entry(std::vector<Entry>& entries, Entry entry);

// Calendar of the entry record: year counted from 1900, 1900 no leap year.
int days_in_month(int year_from_1900, int month_from_0);
bool valid_date(int year_from_1900, int month_from_0, int day_from_0);
// 0 Sunday .. 6 Saturday.
int weekday(int year_from_1900, int month_from_0, int day_from_0);

// Minutes early of an alarm byte: nullopt for none, 0 for one at the time.
std::optional<int> alarm_minutes(std::uint8_t alarm);

}  // namespace kesto::tallymate
