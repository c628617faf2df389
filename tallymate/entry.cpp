#include "tallymate/entry.h"

#include <algorithm>
#include <tuple>

namespace kesto::tallymate {
namespace {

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

std::optional<std::vector<Entry>> entries_of_block(const Bytes& block, std::string& why) {
  if (block.size() > kMaxBlockSize) {
    why = "more than " + std::to_string(kMaxBlockSize) + " bytes";
    return std::nullopt;
  }
  std::vector<Entry> entries;
  std::size_t p = 0;
  while (p < block.size() && block[p] != kBlockEnd) {
    const std::size_t length = block[p + ENTRY_TEXT_LENGTH];
    if (p + kEntryHeadSize + length > block.size()) {
      why = "entry " + std::to_string(entries.size() + 1) + " runs past the end";
      return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(block.data() + p + kEntryHeadSize);
    entries.push_back(Entry{block[p + ENTRY_YEAR], block[p + ENTRY_MONTH], block[p + ENTRY_DAY],
                            block[p + ENTRY_HOUR], block[p + ENTRY_MINUTE], block[p + ENTRY_ALARM],
                            std::string(text, length)});
    p += kEntryHeadSize + length;
  }
  if (p >= block.size()) {
    why = "no end marker";
    return std::nullopt;
  }
  if (p + 1 != block.size()) {
    why = std::to_string(block.size() - p - 1) + " bytes after the end marker";
    return std::nullopt;
  }
  return entries;
}

Bytes block_of_entries(const std::vector<Entry>& entries) {
  Bytes block;
  block.reserve(block_size_of(entries));
  for (const Entry& e : entries) {
    block.push_back(static_cast<std::uint8_t>(e.text.size()));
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
  const auto at = std::upper_bound(entries.begin(), entries.end(), entry, entry_earlier);
  const auto index = static_cast<std::size_t>(at - entries.begin());
  entries.insert(at, std::move(entry));
  return index;
}

int days_in_month(int year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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
  return (1 + days) % 7;
}

std::optional<int> alarm_minutes(std::uint8_t alarm) {
  if (alarm == kNoAlarm) return std::nullopt;
  return alarm - 1;
}

}  // namespace kesto::tallymate
