// The entry record as a value, and entry blocks held as bytes: what the
// programs that keep a diary in memory (tallymate, the calendar bridge) and
// their tests work with. The record layout itself is entry/entry.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "entry/entry.h"

namespace kesto {

// An entry block as bytes, end marker included (the server's own blocks are
// kesto::Block, entry/block.h).
using BlockBytes = std::vector<std::uint8_t>;

// The fields of one record, counted as in the record (entry/entry.h).
struct Entry {
  std::uint8_t year = 0, month = 0, day = 0, hour = 0, minute = 0, alarm = kNoAlarm;
  std::string text;  // code page 437, 1..255 bytes
  bool operator==(const Entry&) const = default;
};

// The key order of entry/entry.h, on values.
bool entry_earlier(const Entry& a, const Entry& b);
bool same_key(const Entry& a, const Entry& b);

// Minutes early of an alarm byte: nullopt for none, 0 for one at the time.
std::optional<int> alarm_minutes(std::uint8_t alarm);

// The entry of a record. REQUIRES: the whole record at record.
Entry entry_of(const std::uint8_t* record);
inline Entry entry_of(std::span<const std::uint8_t> record) {
  return entry_of(record.data());
}
// Appends the entry's record to block; a text longer than 255 bytes is cut.
void append_record(BlockBytes& block, const Entry& entry);
BlockBytes record_of(const Entry& entry);

// The entries of a block in block order, as BlockWalker walks it (a record
// that runs past the block's size ends it); nothing is checked.
std::vector<Entry> read_entries(std::span<const std::uint8_t> block);
// Each record of the block, head and text, in block order, walked the same way.
std::vector<std::span<const std::uint8_t>> records_of(std::span<const std::uint8_t> block);
std::size_t count_entries(std::span<const std::uint8_t> block);

// The records back to back, then the end marker; texts cut to 255 bytes.
BlockBytes block_of_entries(const std::vector<Entry>& entries);
std::size_t block_size_of(const std::vector<Entry>& entries);

// Inserts after every entry that is not later: a diary in key order stays
// so, and an entry goes behind those at its own time. Returns its index.
std::size_t insert_entry(std::vector<Entry>& entries, Entry entry);

// The first field of an entry outside the diary's ranges: the year 0..99
// (1900-1999), the month 0..11, the day within the month's real length
// (entry/calendar.h), the hour 0..23, the minute on the half hour (0 or
// 30), the alarm byte 0..60. Pure; nullopt when every field holds.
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

// The entries of a sound block. nullopt, with the fault, when the block is
// not well formed (a record that runs past the end, no end marker, bytes
// after the end marker, more than kMaxBlockSize bytes) or an entry lies
// outside the diary's ranges (entry_fault).
std::optional<std::vector<Entry>> entries_of_block(std::span<const std::uint8_t> block,
                                                   BlockFault& fault);
std::optional<std::vector<Entry>> entries_of_block(std::span<const std::uint8_t> block,
                                                   std::string& why);

}  // namespace kesto
