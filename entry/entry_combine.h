// The same-time rule of the merge: how two entries with equal keys become
// one. A pure function over the two records, shared by the merge of the
// server and the calendar import; reporting a cut join is the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "entry/entry.h"
#include "platform/ascii.h"

namespace kesto {

inline constexpr std::uint8_t kJoinSeparator = '+';

// True when s occurs in t (s not empty), folding a..z to A..Z only.
inline bool text_contains(std::span<const std::uint8_t> t, std::span<const std::uint8_t> s) {
  if (s.empty() || s.size() > t.size()) return false;
  for (std::size_t i = 0; i + s.size() <= t.size(); ++i) {
    std::size_t k = 0;
    while (k < s.size() && ascii_upper(t[i + k]) == ascii_upper(s[k])) ++k;
    if (k == s.size()) return true;
  }
  return false;
}

// Room that combine_entries needs at out: the longest record there is.
inline constexpr std::size_t kCombinedRoom = kMaxEntryRecord;

// The input that a cut join is reported with: a's text, "+", b's text whole.
inline constexpr std::size_t kLongestJoinInput = 255 + 1 + 255;
// Writes it at out (kLongestJoinInput bytes) and returns its length.
// REQUIRES: a and b each hold one whole record.
inline std::size_t join_input(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                              std::uint8_t* out) {
  const std::size_t la = a[ENTRY_TEXT_LENGTH];
  const std::size_t lb = b[ENTRY_TEXT_LENGTH];
  std::memcpy(out, a.data() + ENTRY_TEXT, la);
  out[la] = kJoinSeparator;
  std::memcpy(out + la + 1, b.data() + ENTRY_TEXT, lb);
  return la + 1 + lb;
}

struct Combined {
  std::size_t size = 0;  // bytes of the record written at out
  bool cut = false;      // B's text was not appended whole: a "Text truncated" warning
};

// Writes at out the combination of a and b (whole records, equal keys):
// when one text contains the other apart from case, the entry with the longer
// text stands (a's on equal lengths); otherwise a's text, "+" and as much of
// b's as keeps the text within 64 bytes (a cut join of two entries without
// alarms also loses what would read back as an alarm mark). The result has
// a's alarm, or b's when a has none; a copy of b keeps b's alarm.
// REQUIRES: a and b each hold one whole record; out.size() >= kCombinedRoom.
inline Combined combine_entries(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                std::span<std::uint8_t> out) {
  const std::size_t la = a[ENTRY_TEXT_LENGTH];
  const std::size_t lb = b[ENTRY_TEXT_LENGTH];
  const bool a_shorter = la <= lb;
  const std::span<const std::uint8_t> s = a_shorter ? a : b;
  const std::span<const std::uint8_t> t = a_shorter ? b : a;
  Combined result;
  std::size_t length = la;
  if (text_contains(t.subspan(ENTRY_TEXT, t[ENTRY_TEXT_LENGTH]),
                    s.subspan(ENTRY_TEXT, s[ENTRY_TEXT_LENGTH]))) {
    // The longer text stands; on equal lengths the texts differ only in
    // case and A's is kept.
    const std::span<const std::uint8_t> kept = lb > la ? b : a;
    length = kept[ENTRY_TEXT_LENGTH];
    std::memcpy(out.data(), kept.data(), entry_size(kept.data()));
  } else {
    std::memcpy(out.data(), a.data(), entry_size(a.data()));
    std::size_t taken = 0;
    if (la < kMaxEntryText) {
      taken = std::min(lb, kMaxEntryText - 1 - la);
      out[ENTRY_TEXT + la] = kJoinSeparator;
      std::memcpy(out.data() + ENTRY_TEXT + la + 1, b.data() + ENTRY_TEXT, taken);
      length = la + 1 + taken;
    }
    result.cut = taken < lb;
    // B's text was cut: without an alarm, the join must not end in what the
    // reader would take as a mark once it is written to a file.
    if (result.cut && la < kMaxEntryText && a[ENTRY_ALARM] == 0 && b[ENTRY_ALARM] == 0) {
      length = static_cast<std::size_t>(trim_cut_alarm_marks(out.subspan(ENTRY_TEXT, length)));
    }
  }
  if (a[ENTRY_ALARM] == 0 && b[ENTRY_ALARM] != 0) out[ENTRY_ALARM] = b[ENTRY_ALARM];
  out[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(length);
  result.size = kEntryHeadSize + length;
  return result;
}

}  // namespace kesto
