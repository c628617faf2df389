#include "entry/merge.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"
#include "entry/merge_internal.h"
#include "platform/ascii.h"
#include "texts/texts.h"

namespace kesto {

namespace {

bool matches_at(const std::uint8_t* t, const std::uint8_t* s, std::size_t ls) {
  for (std::size_t i = 0; i < ls; ++i) {
    if (ascii_upper(t[i]) != ascii_upper(s[i])) return false;
  }
  return true;
}

std::span<const std::uint8_t> text_of(const std::uint8_t* e) {
  return {e + ENTRY_TEXT, e[ENTRY_TEXT_LENGTH]};
}

// The input of a cut join: A's text, "+", B's text whole (up to 255 + 1 + 255
// bytes). The log cuts what is longer than its longest line.
Status report_cut_join(Reporter& reporter, const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t la = a[ENTRY_TEXT_LENGTH];
  const std::size_t lb = b[ENTRY_TEXT_LENGTH];
  std::uint8_t input[255 + 1 + 255];
  std::memcpy(input, a + ENTRY_TEXT, la);
  input[la] = kJoinSeparator;
  std::memcpy(input + la + 1, b + ENTRY_TEXT, lb);
  return reporter.report_warning(MSG_TEXT_TRUNCATED, std::span{input, la + 1 + lb});
}

// Writes at out the combination of a and b (equal keys); its size in n.
// REQUIRES: room for the larger of a, b and a record of 64 text bytes at out.
Status combine_into(Reporter& reporter, const std::uint8_t* a, const std::uint8_t* b,
                    std::uint8_t* out, std::size_t& n) {
  const std::size_t la = a[ENTRY_TEXT_LENGTH];
  const std::size_t lb = b[ENTRY_TEXT_LENGTH];
  const bool a_shorter = la <= lb;
  const std::uint8_t* s = a_shorter ? a : b;
  const std::uint8_t* t = a_shorter ? b : a;
  std::size_t length = la;
  Status reported;
  if (text_contains(text_of(t), text_of(s))) {
    // The longer text stands; on equal lengths the texts differ only in
    // case and A's is kept.
    const std::uint8_t* kept = lb > la ? b : a;
    length = kept[ENTRY_TEXT_LENGTH];
    std::memcpy(out, kept, entry_size(kept));
  } else {
    std::memcpy(out, a, entry_size(a));
    std::size_t taken = 0;
    if (la < kMaxEntryText) {
      taken = std::min(lb, kMaxEntryText - 1 - la);
      out[ENTRY_TEXT + la] = kJoinSeparator;
      std::memcpy(out + ENTRY_TEXT + la + 1, b + ENTRY_TEXT, taken);
      length = la + 1 + taken;
    }
    if (taken < lb) {
      // B's text was cut: without an alarm, the join must not end in what
      // the reader would take as a mark once it is written to a file.
      if (la < kMaxEntryText && a[ENTRY_ALARM] == 0 && b[ENTRY_ALARM] == 0) {
        length = static_cast<std::size_t>(trim_cut_alarm_marks({out + ENTRY_TEXT, length}));
      }
      reported = report_cut_join(reporter, a, b);
    }
  }
  if (a[ENTRY_ALARM] == 0 && b[ENTRY_ALARM] != 0) out[ENTRY_ALARM] = b[ENTRY_ALARM];
  out[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(length);
  n = kEntryHeadSize + length;
  return reported;
}

}  // namespace

bool text_contains(std::span<const std::uint8_t> t, std::span<const std::uint8_t> s) {
  const std::size_t lt = t.size();
  const std::size_t ls = s.size();
  if (ls == 0 || ls > lt) return false;
  for (std::size_t i = 0; i + ls <= lt; ++i) {
    if (matches_at(t.data() + i, s.data(), ls)) return true;
  }
  return false;
}

Status merge_blocks(std::span<const std::uint8_t> pc, std::span<const std::uint8_t> handheld,
                    BlockBuilder& out, Reporter& reporter) {
  if (Status s = out.start(); !s.ok()) return s;
  // Each walk is bounded by its block's size as well as by its end marker:
  // the handheld's block by its announced size, whatever it holds.
  BlockWalker a(pc.data(), pc.size());
  BlockWalker b(handheld.data(), handheld.size());

  while (!a.at_end() || !b.at_end()) {
    Status s;
    if (b.at_end() || (!a.at_end() && entry_earlier(a.entry(), b.entry()))) {
      s = out.append(a.entry());
      a.next();
    } else if (a.at_end() || entry_earlier(b.entry(), a.entry())) {
      s = out.append(b.entry());
      b.next();
    } else {
      std::size_t n = 0;
      s = combine_into(reporter, a.entry(), b.entry(), out.end(), n);
      if (s.ok()) s = out.check_room(n);
      out.commit(n);
      a.next();
      b.next();
    }
    if (s.ok()) s = out.keep_reserve();
    if (!s.ok()) return s;
  }
  out.finish();
  return Status{};
}

}  // namespace kesto
