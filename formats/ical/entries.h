// The entry records as the converter sees them. The one place that knows
// the record layout is entries.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "formats/ical/ical_bridge.h"

namespace kesto::ical {

// An entry record's fields, counted as in the record: year from 1900, month
// and day from 0; alarm 0 none, 1 at the time, n + 1 n minutes early.
struct Entry {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int alarm = 0;
  std::string text;  // code page 437, 1..255 bytes
};

// The entries of a block, in block order, walked by its size and end marker.
std::vector<Entry> read_entries(std::span<const std::uint8_t> block);

// The record's bytes, head and text; the text is cut to 255 bytes.
std::vector<std::uint8_t> record_of(const Entry& entry);
Entry entry_of(std::span<const std::uint8_t> record);

// A text of an entry without an alarm, just cut to fit: what is kept of it
// so that it does not end in what a PC file reads back as an alarm mark.
std::string trim_cut_text(std::string text);

// Entries keyed by their date and time; an entry added at a time that already
// has one is combined with it by the same-time rule (the one there is A).
class TimeTable {
 public:
  struct Added {
    bool combined = false;  // there was an entry at that time
    bool cut = false;       // the joined text was cut to 64 bytes
    std::string other;      // the text of the entry it was combined with
  };
  // False (and nothing added) when the block would exceed kMaxDiaryBlock.
  bool add(const Entry& entry, Added& added);
  std::size_t entries() const { return records_.size(); }
  Block block() const;  // in date-and-time order

 private:
  std::map<std::array<std::uint8_t, 5>, std::vector<std::uint8_t>> records_;
  std::size_t size_ = 1;  // the block's size, end marker included
};

}  // namespace kesto::ical
