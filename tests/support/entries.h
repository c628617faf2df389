// The one entry value of the tests and benchmarks: records as plain values,
// blocks built from them and parsed back, and seeded random diaries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "entry/entry.h"

namespace kesto::testing {

struct Entry {
  std::uint8_t year = 88;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 9;
  std::uint8_t minute = 0;
  std::uint8_t alarm = 0;
  std::string text = "x";

  // Key bytes as the server compares them: signed.
  auto key() const {
    return std::make_tuple(static_cast<std::int8_t>(year), static_cast<std::int8_t>(month),
                           static_cast<std::int8_t>(day), static_cast<std::int8_t>(hour),
                           static_cast<std::int8_t>(minute));
  }
  bool operator==(const Entry&) const = default;
};

inline void append_record(std::vector<std::uint8_t>& block, const Entry& r) {
  const std::size_t at = block.size();
  block.resize(at + kEntryHeadSize + r.text.size());
  std::uint8_t* e = block.data() + at;
  e[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(r.text.size());
  e[ENTRY_YEAR] = r.year;
  e[ENTRY_MONTH] = r.month;
  e[ENTRY_DAY] = r.day;
  e[ENTRY_HOUR] = r.hour;
  e[ENTRY_MINUTE] = r.minute;
  e[ENTRY_ALARM] = r.alarm;
  std::copy(r.text.begin(), r.text.end(), e + ENTRY_TEXT);
}

// The record's bytes: the seven-byte head, then the text.
inline std::vector<std::uint8_t> make_entry(const Entry& r) {
  std::vector<std::uint8_t> record;
  append_record(record, r);
  return record;
}

// The records back to back, then (unless asked not to) the end marker.
inline std::vector<std::uint8_t> make_block(const std::vector<Entry>& records,
                                            bool end_marker = true) {
  std::vector<std::uint8_t> block;
  for (const Entry& r : records) append_record(block, r);
  if (end_marker) block.push_back(kEndMarker);
  return block;
}

// The records of a block up to its end marker (or its size).
inline std::vector<Entry> parse_block(const std::uint8_t* block, std::size_t size) {
  std::vector<Entry> records;
  for (BlockWalker w(block, size); !w.at_end(); w.next()) {
    const std::uint8_t* e = w.entry();
    records.push_back(Entry{
        e[ENTRY_YEAR], e[ENTRY_MONTH], e[ENTRY_DAY], e[ENTRY_HOUR], e[ENTRY_MINUTE], e[ENTRY_ALARM],
        std::string(reinterpret_cast<const char*>(e + ENTRY_TEXT), e[ENTRY_TEXT_LENGTH])});
  }
  return records;
}

inline std::vector<Entry> parse_block(const std::vector<std::uint8_t>& block) {
  return parse_block(block.data(), block.size());
}

// The records of a well-formed block (every record within it, up to its end
// marker); an empty vector for a damaged one.
inline std::vector<Entry> entries_of(const std::vector<std::uint8_t>& block) {
  std::size_t p = 0;
  while (p < block.size() && block[p] != kEndMarker) {
    p += entry_size(block.data() + p);
    if (p > block.size()) return {};
  }
  return parse_block(block);
}

// A record at a random time among days distinct_days (so that equal keys
// occur as often as wanted), with a text of 1..max_text bytes drawn from
// words, and an alarm now and then.
inline Entry random_record(std::mt19937& rng, int distinct_days, std::size_t max_text) {
  static const char* const kWords[] = {"Lunch", "lunch",   "LUNCH", "at",  "noon",      "Pay",
                                       "rent",  "Dentist", "call",  "Bob", "\x82t\x82", "x"};
  Entry r;
  std::uniform_int_distribution<int> day(0, distinct_days - 1);
  const int d = day(rng);
  r.year = static_cast<std::uint8_t>(88 + d / 28 / 12);
  r.month = static_cast<std::uint8_t>(d / 28 % 12);
  r.day = static_cast<std::uint8_t>(d % 28);
  r.hour = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(8, 10)(rng));
  r.minute = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 1)(rng) * 30);
  r.alarm = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                ? static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 60)(rng))
                : 0;
  const std::size_t length = std::uniform_int_distribution<std::size_t>(1, max_text)(rng);
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)];
  }
  text.resize(length);
  r.text = text;
  return r;
}

}  // namespace kesto::testing
