/*
 * Turns packed diary records into Entry values and back, and joins, sorts and merges blocks of
 * them. A block is first walked into a list of record addresses, and the functions that read it
 * work from that list. Two entries with the same five key bytes meet in combine_entries, either as
 * TimeTable gathers entries one by one or as merge_into runs through two sorted blocks. Both
 * refuse a result larger than kMaxDiaryBlock, and a finished block gets its end marker last.
 */
#include "formats/ical/entries.h"

#include <algorithm>

#include "entry/entry.h"
#include "entry/entry_combine.h"
#include "platform/cp437.h"

namespace kesto::ical {

static_assert(kMaxDiaryBlock == kMaxBuiltBlockSize);

namespace {

// The key as the server's sort compares it: five bytes, each a signed number.
bool key_earlier(const std::uint8_t* a, const std::uint8_t* b) {
  // Equal keys give false both ways round, which is how merge_into recognises the same time. As
  // signed numbers, a byte of 200 counts as -56 and comes before 0.
  for (std::size_t i = ENTRY_YEAR; i < ENTRY_YEAR + kKeySize; ++i) {
    const auto x = static_cast<std::int8_t>(a[i]);
    const auto y = static_cast<std::int8_t>(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// The addresses point into block, so they hold only while its bytes stay where they are. The end
// marker is not among them.
std::vector<const std::uint8_t*> walk(std::span<const std::uint8_t> block) {
  std::vector<const std::uint8_t*> records;
  for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) {
    records.push_back(w.entry());
  }
  return records;
}

void append(Block& out, const std::uint8_t* record) {
  out.insert(out.end(), record, record + entry_size(record));
}

std::string text_of(const std::uint8_t* record) {
  return {reinterpret_cast<const char*>(record + ENTRY_TEXT), record[ENTRY_TEXT_LENGTH]};
}

}  // namespace

std::vector<Entry> read_entries(std::span<const std::uint8_t> block) {
  std::vector<Entry> entries;
  for (const std::uint8_t* r : walk(block)) entries.push_back(entry_of({r, entry_size(r)}));
  return entries;
}

Entry entry_of(std::span<const std::uint8_t> record) {
  Entry e;
  e.year = record[ENTRY_YEAR];
  e.month = record[ENTRY_MONTH];
  e.day = record[ENTRY_DAY];
  e.hour = record[ENTRY_HOUR];
  e.minute = record[ENTRY_MINUTE];
  e.alarm = record[ENTRY_ALARM];
  e.text = text_of(record.data());
  return e;
}

std::vector<std::uint8_t> record_of(const Entry& entry) {
  // The record keeps the text's length in a single byte: a text of 300 bytes is stored as its
  // first 255.
  const std::size_t length = std::min<std::size_t>(entry.text.size(), 255);
  std::vector<std::uint8_t> r(kEntryHeadSize + length);
  r[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(length);
  r[ENTRY_YEAR] = static_cast<std::uint8_t>(entry.year);
  r[ENTRY_MONTH] = static_cast<std::uint8_t>(entry.month);
  r[ENTRY_DAY] = static_cast<std::uint8_t>(entry.day);
  r[ENTRY_HOUR] = static_cast<std::uint8_t>(entry.hour);
  r[ENTRY_MINUTE] = static_cast<std::uint8_t>(entry.minute);
  r[ENTRY_ALARM] = static_cast<std::uint8_t>(entry.alarm);
  std::copy_n(entry.text.begin(), length, r.begin() + ENTRY_TEXT);
  return r;
}

std::string trim_cut_text(std::string text) {
  const int kept =
      trim_cut_alarm_marks({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  text.resize(static_cast<std::size_t>(kept));
  // An entry's text has at least one byte, so a text that was trimmed away entirely becomes a
  // single space.
  if (text.empty()) text.assign(1, ' ');
  return text;
}

bool TimeTable::add(const Entry& entry, Added& added) {
  std::vector<std::uint8_t> b = record_of(entry);
  std::array<std::uint8_t, 5> key;
  std::copy_n(b.begin() + ENTRY_YEAR, kKeySize, key.begin());
  added = {};
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (size_ + b.size() > kMaxDiaryBlock) return false;
    size_ += b.size();
    records_.emplace(key, std::move(b));
    return true;
  }
  std::vector<std::uint8_t> out(kCombinedRoom);
  const Combined c = combine_entries(it->second, b, out);
  out.resize(c.size);
  // The joined record takes the old one's place, so the old size comes off first: a block of 100
  // bytes whose record of 20 grows to 35 comes to 115. On false the old record stays in the table.
  if (size_ - it->second.size() + out.size() > kMaxDiaryBlock) return false;
  added.combined = true;
  added.cut = c.cut;
  // Copied before the move below replaces the record it is read from.
  added.other = text_of(it->second.data());
  size_ = size_ - it->second.size() + out.size();
  it->second = std::move(out);
  return true;
}

Block TimeTable::block() const {
  Block out;
  out.reserve(size_);
  for (const auto& [key, record] : records_) out.insert(out.end(), record.begin(), record.end());
  out.push_back(kEndMarker);
  return out;
}

Block sorted_block(std::span<const std::uint8_t> block) {
  std::vector<const std::uint8_t*> records = walk(block);
  // Stable, so records with the same key keep their order in the block; sorting moves only the
  // addresses.
  std::stable_sort(records.begin(), records.end(), key_earlier);
  Block out;
  for (const std::uint8_t* r : records) append(out, r);
  out.push_back(kEndMarker);
  return out;
}

std::vector<std::span<const std::uint8_t>> records_of(std::span<const std::uint8_t> block) {
  std::vector<std::span<const std::uint8_t>> records;
  for (const std::uint8_t* r : walk(block)) records.emplace_back(r, entry_size(r));
  return records;
}

std::size_t count_entries(std::span<const std::uint8_t> block) {
  return walk(block).size();
}

std::string report_line(const Report& report) {
  if (report.event.empty()) return report.reason;
  return "\"" + report.event + "\": " + report.reason;
}

// Both inputs must already be in key_earlier's order, since only the front records are compared.
// Records with equal keys within one input are not joined with each other.
MergeResult merge_into(std::span<const std::uint8_t> diary,
                       std::span<const std::uint8_t> incoming) {
  MergeResult result;
  const std::vector<const std::uint8_t*> a = walk(diary);
  const std::vector<const std::uint8_t*> b = walk(incoming);
  std::size_t i = 0;
  std::size_t k = 0;
  Block& out = result.block;
  std::vector<std::uint8_t> combined(kCombinedRoom);
  while (i < a.size() || k < b.size()) {
    if (k == b.size() || (i < a.size() && key_earlier(a[i], b[k]))) {
      append(out, a[i++]);
    } else if (i == a.size() || key_earlier(b[k], a[i])) {
      append(out, b[k++]);
      ++result.added;
    } else {
      const Combined c =
          combine_entries({a[i], entry_size(a[i])}, {b[k], entry_size(b[k])}, combined);
      // Comparing the sizes first keeps std::equal from reading past the end of A's record. A join
      // that leaves A's record as it was is not counted.
      if (c.size != entry_size(a[i]) || !std::equal(a[i], a[i] + c.size, combined.begin())) {
        ++result.changed;
      }
      if (c.cut) {
        result.reports.push_back({cp437_to_utf8(text_of(b[k])),
                                  "joined with \"" + cp437_to_utf8(text_of(a[i])) +
                                      "\" at the same time; the joined text was cut to 64 bytes"});
      }
      out.insert(out.end(), combined.begin(), combined.begin() + c.size);
      ++i;
      ++k;
    }
    // The one byte more is the end marker still to come.
    if (out.size() + 1 > kMaxDiaryBlock) {
      result.error = "the merged diary would exceed " + std::to_string(kMaxDiaryBlock) +
                     " bytes, the most one diary holds";
      result.block.clear();
      return result;
    }
  }
  out.push_back(kEndMarker);
  return result;
}

}  // namespace kesto::ical
