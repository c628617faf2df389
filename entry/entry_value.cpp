/*
 * Turns records and blocks into Entry values and back. Reading comes in two strengths:
 * read_entries, records_of and count_entries follow BlockWalker and check nothing, while
 * entries_of_block demands a well-formed block whose entries all pass entry_fault. Writing goes
 * through append_record, which cuts long texts by the same stored_length that block_size_of counts
 * with. Comparisons go through key_of, so values sort as their records do.
 */
#include "entry/entry_value.h"

#include <algorithm>
#include <array>

#include "entry/calendar.h"

namespace kesto {

namespace {

// The diary's ranges of the entry head's fields (see entry_fault).
constexpr std::uint8_t kLastMonth = kMonths - 1;
constexpr std::uint8_t kLastHour = 23;
constexpr std::uint8_t kHalfHour = 30;
// The byte holds the minutes plus one, since 0 means no alarm: 60 stands for 59 minutes early.
constexpr std::uint8_t kLastAlarmByte = kMaxAlarmMinutes + 1;
// This is 255, the most that the single length byte can state, so the cast in append_record loses
// nothing.
constexpr std::size_t kLongestText = kMaxEntryRecord - kEntryHeadSize;

// The fields must stand in the record's order, because key_earlier reads these bytes as it reads
// those of a record.
std::array<std::uint8_t, kKeySize> key_of(const Entry& e) {
  return {e.year, e.month, e.day, e.hour, e.minute};
}

std::size_t stored_length(const Entry& e) {
  return std::min(e.text.size(), kLongestText);
}

}  // namespace

bool entry_earlier(const Entry& a, const Entry& b) {
  // Both temporary arrays live until the end of the full expression, so the pointers hold for the
  // whole call.
  return key_earlier(key_of(a).data(), key_of(b).data());
}

bool same_key(const Entry& a, const Entry& b) {
  return key_of(a) == key_of(b);
}

std::optional<int> alarm_minutes(std::uint8_t alarm) {
  if (alarm == kNoAlarm) return std::nullopt;
  return alarm - 1;
}

// Copies the text by its length byte, so the Entry does not depend on the record's memory
// afterwards.
Entry entry_of(const std::uint8_t* r) {
  return Entry{r[ENTRY_YEAR],
               r[ENTRY_MONTH],
               r[ENTRY_DAY],
               r[ENTRY_HOUR],
               r[ENTRY_MINUTE],
               r[ENTRY_ALARM],
               std::string(reinterpret_cast<const char*>(r + ENTRY_TEXT), r[ENTRY_TEXT_LENGTH])};
}

// The text must not be empty: its length byte would be 0, the value of the end marker, and a
// reader would stop there.
void append_record(BlockBytes& block, const Entry& e) {
  const std::size_t length = stored_length(e);
  block.push_back(static_cast<std::uint8_t>(length));
  block.insert(block.end(), {e.year, e.month, e.day, e.hour, e.minute, e.alarm});
  block.insert(block.end(), e.text.begin(), e.text.begin() + static_cast<std::ptrdiff_t>(length));
}

BlockBytes record_of(const Entry& entry) {
  BlockBytes record;
  append_record(record, entry);
  return record;
}

// The spans point into block and copy nothing, so they hold only while its bytes stay in place.
std::vector<std::span<const std::uint8_t>> records_of(std::span<const std::uint8_t> block) {
  std::vector<std::span<const std::uint8_t>> records;
  for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) {
    records.emplace_back(w.entry(), entry_size(w.entry()));
  }
  return records;
}

std::vector<Entry> read_entries(std::span<const std::uint8_t> block) {
  std::vector<Entry> entries;
  for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) {
    entries.push_back(entry_of(w.entry()));
  }
  return entries;
}

std::size_t count_entries(std::span<const std::uint8_t> block) {
  std::size_t n = 0;
  for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) ++n;
  return n;
}

BlockBytes block_of_entries(const std::vector<Entry>& entries) {
  BlockBytes block;
  block.reserve(block_size_of(entries));
  for (const Entry& e : entries) append_record(block, e);
  block.push_back(kEndMarker);
  return block;
}

// For texts of 7 and 5 bytes this gives 1 + (7 + 7) + (7 + 5) = 27.
std::size_t block_size_of(const std::vector<Entry>& entries) {
  std::size_t size = 1;  // the end marker
  for (const Entry& e : entries) size += kEntryHeadSize + stored_length(e);
  return size;
}

std::size_t insert_entry(std::vector<Entry>& entries, Entry entry) {
  // Finds the first entry later than the new one by binary search, so entries must already be in
  // key order.
  const auto at =
      std::upper_bound(entries.begin(), entries.end(), entry,
                       [](const Entry& a, const Entry& b) { return entry_earlier(a, b); });
  // Taken before the insert, which may move the vector's storage and invalidate the iterator.
  const auto index = static_cast<std::size_t>(at - entries.begin());
  entries.insert(at, std::move(entry));
  return index;
}

std::optional<EntryFault> entry_fault(const Entry& e) {
  if (e.year > kLastYearByte) return EntryFault{"year", e.year, "0 to 99, for 1900 to 1999"};
  if (e.month > kLastMonth) return EntryFault{"month", e.month, "0 to 11"};
  // Runs only once year and month are known to be in range, so the checks above must stay first.
  const int days = days_in_month(e.year, e.month);
  // Days count from 0, so a day equal to the month's length is already one too many.
  if (e.day >= days) {
    return EntryFault{"day", e.day,
                      "0 to " + std::to_string(days - 1) + " in month " +
                          std::to_string(e.month + 1) + " of " + std::to_string(full_year(e.year))};
  }
  if (e.hour > kLastHour) return EntryFault{"hour", e.hour, "0 to 23"};
  if (e.minute != 0 && e.minute != kHalfHour) return EntryFault{"minute", e.minute, "0 or 30"};
  if (e.alarm > kLastAlarmByte) return EntryFault{"alarm", e.alarm, "0 to 60"};
  return std::nullopt;
}

std::optional<std::vector<Entry>> entries_of_block(std::span<const std::uint8_t> block,
                                                   BlockFault& fault) {
  if (block.size() > kMaxBlockSize) {
    fault = {0, "", "more than " + std::to_string(kMaxBlockSize) + " bytes"};
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::size_t p = 0;
  while (p < block.size() && block[p] != kEndMarker) {
    const std::size_t number = entries.size() + 1;
    // Must come before entry_of, which reads the whole text. A length byte of 9 needs 16 bytes, so
    // a block of 9 bytes is refused here.
    if (p + entry_size(block.data() + p) > block.size()) {
      fault = {number, "text length", "entry " + std::to_string(number) + " runs past the end"};
      return std::nullopt;
    }
    Entry entry = entry_of(block.data() + p);
    if (const std::optional<EntryFault> bad = entry_fault(entry)) {
      fault = {number, bad->field,
               "entry " + std::to_string(number) + " has " + bad->field + " byte " +
                   std::to_string(bad->value) + " (allowed: " + bad->allowed + ")"};
      return std::nullopt;
    }
    p += entry_size(block.data() + p);
    entries.push_back(std::move(entry));
  }
  // Each record passed fitted in the block, so the loop ends either on an end marker or exactly at
  // the block's size, which means there was none.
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

std::optional<std::vector<Entry>> entries_of_block(std::span<const std::uint8_t> block,
                                                   std::string& why) {
  BlockFault fault;
  std::optional<std::vector<Entry>> entries = entries_of_block(block, fault);
  // On success why keeps what the caller had in it.
  if (!entries) why = fault.why;
  return entries;
}

}  // namespace kesto
