// The rules of the entry written out on values, apart from entry/: the one
// oracle that the merge's tests, the randomized transfer tests and the fuzz
// targets check the code against. The calendar of the record, its key
// order, the alarm mark that carries an alarm inside a text, the same-time
// rule of the merge, the merge walk and the keep-alives of a growing block,
// each stated from the diary's rules rather than taken from the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/entries.h"

namespace kesto::testing {

// ---- The calendar: years from 1900, months and days from 0 ----

inline bool leap_year(int year) {
  return year != 0 && year % 4 == 0;  // 1900 is none
}

inline int month_days(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && leap_year(year) ? 29 : kDays[month];
}

// ---- The key order ----

// Year, month, day, hour, minute in that order, each byte a signed number
// (Entry::key), so a byte of 128 or more lies before 0.
inline bool earlier(const Entry& a, const Entry& b) {
  return a.key() < b.key();
}

inline bool same_key(const Entry& a, const Entry& b) {
  return a.key() == b.key();
}

// ---- Alarm marks ----

// "(A)" for an alarm at the time (byte 1), "(A)" and two digits for one
// n minutes early (byte n + 1), nothing for none.
inline std::size_t mark_length(int alarm) {
  return alarm == 0 ? 0 : alarm == 1 ? 3 : 5;
}

inline std::string alarm_mark(int alarm) {
  if (alarm == 0) return "";
  if (alarm == 1) return "(A)";
  const int minutes = alarm - 1;
  return {'(', 'A', ')', static_cast<char>('0' + minutes / 10 % 10),
          static_cast<char>('0' + minutes % 10)};
}

// Where the last "(A)" or "(a)" of text starts, or npos.
inline std::size_t last_mark_at(const std::string& text) {
  std::size_t at = std::string::npos;
  for (std::size_t p = 0; p + 3 <= text.size(); ++p) {
    if (text[p] == '(' && (text[p + 1] == 'A' || text[p + 1] == 'a') && text[p + 2] == ')') at = p;
  }
  return at;
}

// True when a reader takes the end of text for an alarm mark: its last
// "(A)" or "(a)", then nothing but blanks (bytes up to 20h) with at most one
// number of one or two digits among them.
inline bool ends_like_alarm_mark(const std::string& text) {
  const std::size_t at = last_mark_at(text);
  if (at == std::string::npos) return false;
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = at + 3;
  while (i < text.size() && blank(text[i])) ++i;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (digits > 2) return false;
  while (i < text.size() && blank(text[i])) ++i;
  return i == text.size();
}

// The minutes of the mark that ends text (0 for a bare "(A)").
// REQUIRES: ends_like_alarm_mark(text)
inline int mark_minutes(const std::string& text) {
  int minutes = 0;
  for (std::size_t i = last_mark_at(text) + 3; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') minutes = minutes * 10 + (text[i] - '0');
  }
  return minutes;
}

// A text of an entry without an alarm, cut to fit: what would read back as
// an alarm mark at the end of the cut goes too, mark after mark.
inline std::string without_trailing_marks(std::string text) {
  while (ends_like_alarm_mark(text)) text.resize(last_mark_at(text));
  return text;
}

// ---- The same-time rule and the merge ----

inline char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether s (not empty) occurs in t, the letters a..z compared without
// their case and every other byte only with itself.
inline bool contains_folded(const std::string& t, const std::string& s) {
  if (s.empty() || s.size() > t.size()) return false;
  for (std::size_t at = 0; at + s.size() <= t.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < s.size() && match; ++i) match = fold(t[at + i]) == fold(s[i]);
    if (match) return true;
  }
  return false;
}

inline constexpr std::size_t kDiaryText = 64;  // the diary's own limit on a text

struct Combination {
  Entry entry;
  bool cut = false;  // b's text was not joined whole: a "Text truncated"
};

// Two entries at the same time, a the PC's and b the handheld's: when one
// text contains the other apart from case, the longer stands (a's on equal
// lengths; a copy of b keeps b's alarm, also none); otherwise a's text, "+"
// and as much of b's as keeps the join within 64 bytes, and a cut join of
// two entries without alarms loses what would read back as a mark. The
// result has a's alarm, or b's when a has none.
inline Combination combine(const Entry& a, const Entry& b) {
  const bool a_shorter = a.text.size() <= b.text.size();
  const std::string& shorter = a_shorter ? a.text : b.text;
  const std::string& longer = a_shorter ? b.text : a.text;
  Combination c{a, false};
  if (contains_folded(longer, shorter)) {
    if (b.text.size() > a.text.size()) c.entry = b;
  } else {
    const std::size_t room = a.text.size() < kDiaryText ? kDiaryText - 1 - a.text.size() : 0;
    if (a.text.size() < kDiaryText) c.entry.text = a.text + "+" + b.text.substr(0, room);
    c.cut = b.text.size() > room;
    if (c.cut && a.text.size() < kDiaryText && a.alarm == 0 && b.alarm == 0) {
      c.entry.text = without_trailing_marks(c.entry.text);
    }
  }
  if (a.alarm == 0 && b.alarm != 0) c.entry.alarm = b.alarm;
  return c;
}

struct MergeOutcome {
  std::vector<Entry> merged;
  // Each cut join's input as it is reported: a's text, "+", b's text whole.
  std::vector<std::string> cut_inputs;
  std::size_t added = 0;    // b's entries at times that a lacks
  std::size_t changed = 0;  // pairs whose combination is not a's entry as it was
};

// The PC's entries a and the handheld's entries b, both in key order,
// walked side by side: the earlier key first, equal keys combined.
inline MergeOutcome merge(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  MergeOutcome m;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && earlier(a[i], b[j]))) {
      m.merged.push_back(a[i++]);
    } else if (i == a.size() || earlier(b[j], a[i])) {
      m.merged.push_back(b[j++]);
      ++m.added;
    } else {
      const Combination c = combine(a[i], b[j]);
      if (c.cut) m.cut_inputs.push_back(a[i].text + "+" + b[j].text);
      if (!(c.entry == a[i])) ++m.changed;
      m.merged.push_back(c.entry);
      ++i;
      ++j;
    }
  }
  return m;
}

// ---- A growing block ----

inline constexpr long kBlockGrowth = 20000;  // first size and growth of a built block
inline constexpr long kBlockFreeRoom = 512;  // room a growing block keeps free

// Keep-alives of a block that grows by 20000 bytes whenever more than its
// size less 512 is in use, tested before each piece is added (reading a PC
// file) or after it (merging): one before each growth.
inline int growth_keep_alives(const std::vector<long>& pieces, bool test_before) {
  int keep_alives = 0;
  long used = 0;
  long capacity = kBlockGrowth;
  for (const long piece : pieces) {
    if (!test_before) used += piece;
    if (used > capacity - kBlockFreeRoom) {
      ++keep_alives;
      capacity += kBlockGrowth;
    }
    if (test_before) used += piece;
  }
  return keep_alives;
}

// The keep-alives of a merge that builds these entries.
inline int merge_keep_alives(const std::vector<Entry>& merged) {
  std::vector<long> pieces;
  for (const Entry& e : merged) pieces.push_back(static_cast<long>(7 + e.text.size()));
  return growth_keep_alives(pieces, false);
}

}  // namespace kesto::testing
