/*
 * Converts diary entries to and from the byte block that crosses the link, and holds the ordering
 * and calendar rules they obey. Reading walks the block record by record, passes each record to
 * entry_fault, and gives up the whole block at the first fault; writing checks nothing and relies
 * on its caller. Insertion and comparison share one key, and the range checks share days_in_month.
 * No state is kept between calls.
 */
#include "tallymate/entry.h"

#include <algorithm>
#include <tuple>

namespace kesto::tallymate {
namespace {

// The diary's ranges of the entry head's fields (see entry_fault).
constexpr std::uint8_t kLastYear = 99;
constexpr std::uint8_t kLastMonth = 11;
constexpr std::uint8_t kLastHour = 23;
constexpr std::uint8_t kHalfHour = 30;
constexpr std::uint8_t kLastAlarmByte = kMaxAlarmMinutes + 1;

// The tuple holds references, so the entry must outlive it. Alarm and text stay out: two entries
// at one time have the same key even when operator== tells them apart.
auto key_of(const Entry& e) {
  return std::tie(e.year, e.month, e.day, e.hour, e.minute);
}

}  // namespace

bool entry_earlier(const Entry& a, const Entry& b) {
  return key_of(a) < key_of(b);
}
bool same_key(const Entry& a, const Entry& b) {
  return key_of(a) == key_of(b);
}

// Year and month come before the day because days_in_month needs both: for year 87, month 1 it
// gives 28, so day byte 28 is refused with "0 to 27".
std::optional<EntryFault> entry_fault(const Entry& e) {
  if (e.year > kLastYear) return EntryFault{"year", e.year, "0 to 99, for 1900 to 1999"};
  if (e.month > kLastMonth) return EntryFault{"month", e.month, "0 to 11"};
  const int days = days_in_month(e.year, e.month);
  if (e.day >= days) {
    return EntryFault{"day", e.day,
                      "0 to " + std::to_string(days - 1) + " in month " +
                          std::to_string(e.month + 1) + " of " + std::to_string(1900 + e.year)};
  }
  if (e.hour > kLastHour) return EntryFault{"hour", e.hour, "0 to 23"};
  if (e.minute != 0 && e.minute != kHalfHour) return EntryFault{"minute", e.minute, "0 or 30"};
  if (e.alarm > kLastAlarmByte) return EntryFault{"alarm", e.alarm, "0 to 60"};
  return std::nullopt;
}

std::optional<std::vector<Entry>> entries_of_block(const Bytes& block, BlockFault& fault) {
  if (block.size() > kMaxBlockSize) {
    fault = {0, "", "more than " + std::to_string(kMaxBlockSize) + " bytes"};
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::size_t p = 0;
  // A text length of 0 is the same byte as the end marker, so a record with an empty text would
  // end the block here.
  while (p < block.size() && block[p] != kBlockEnd) {
    const std::size_t number = entries.size() + 1;
    const std::size_t length = block[p + ENTRY_TEXT_LENGTH];
    // Tested before the head is read, since fewer than seven bytes may be left. A 5-byte text at p
    // = 0 needs 12 bytes, and the marker a 13th.
    if (p + kEntryHeadSize + length > block.size()) {
      fault = {number, "text length", "entry " + std::to_string(number) + " runs past the end"};
      return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(block.data() + p + kEntryHeadSize);
    Entry entry{block[p + ENTRY_YEAR],    block[p + ENTRY_MONTH],  block[p + ENTRY_DAY],
                block[p + ENTRY_HOUR],    block[p + ENTRY_MINUTE], block[p + ENTRY_ALARM],
                std::string(text, length)};
    if (const std::optional<EntryFault> bad = entry_fault(entry)) {
      fault = {number, bad->field,
               "entry " + std::to_string(number) + " has " + bad->field + " byte " +
                   std::to_string(bad->value) + " (allowed: " + bad->allowed + ")"};
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
    p += kEntryHeadSize + length;
  }
  if (p >= block.size()) {
    fault = {0, "", "no end marker"};
    return std::nullopt;
  }
  if (p + 1 != block.size()) {
    fault = {0, "", std::to_string(block.size() - p - 1) + " bytes after the end marker"};
    return std::nullopt;
  }
  return entries;
}

std::optional<std::vector<Entry>> entries_of_block(const Bytes& block, std::string& why) {
  BlockFault fault;
  std::optional<std::vector<Entry>> entries = entries_of_block(block, fault);
  if (!entries) why = fault.why;
  return entries;
}

Bytes block_of_entries(const std::vector<Entry>& entries) {
  Bytes block;
  block.reserve(block_size_of(entries));
  for (const Entry& e : entries) {
    // The length has one byte: 256 would wrap to 0 and read back as the end marker.
    block.push_back(static_cast<std::uint8_t>(e.text.size()));
    // This order must match the offsets ENTRY_YEAR to ENTRY_ALARM, which the reader uses.
    block.insert(block.end(), {e.year, e.month, e.day, e.hour, e.minute, e.alarm});
    block.insert(block.end(), e.text.begin(), e.text.end());
  }
  block.push_back(kBlockEnd);
  return block;
}

std::size_t block_size_of(const std::vector<Entry>& entries) {
  std::size_t size = 1;  // the end marker
  for (const Entry& e : entries) size += kEntryHeadSize + e.text.size();
  return size;
}

std::size_t insert_entry(std::vector<Entry>& entries, Entry entry) {
  // The search needs entries already in key order. The index is taken before the insert, which may
  // invalidate the iterator.
  const auto at = std::upper_bound(entries.begin(), entries.end(), entry, entry_earlier);
  const auto index = static_cast<std::size_t>(at - entries.begin());
  entries.insert(at, std::move(entry));
  return index;
}

int days_in_month(int year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Length 0 for a bad month leaves valid_date no day to accept.
  if (month < 0 || month > 11) return 0;
  const bool leap = year != 0 && year % 4 == 0;
  return kLengths[month] + (month == 1 && leap ? 1 : 0);
}

bool valid_date(int year, int month, int day) {
  return year >= 0 && year <= 99 && day >= 0 && day < days_in_month(year, month);
}

int weekday(int year, int month, int day) {
  // 1 January 1900 was a Monday.
  int days = 0;
  for (int y = 0; y < year; ++y) days += (y != 0 && y % 4 == 0) ? 366 : 365;
  for (int m = 0; m < month; ++m) days += days_in_month(year, m);
  days += day;
  // The first day of 1900 gives 1, Monday. For 1 February 1900 days is 31, and 32 % 7 is 4,
  // Thursday.
  return (1 + days) % 7;
}

std::optional<int> alarm_minutes(std::uint8_t alarm) {
  if (alarm == kNoAlarm) return std::nullopt;
  return alarm - 1;
}

}  // namespace kesto::tallymate
