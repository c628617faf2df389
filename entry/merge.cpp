#include "entry/merge.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"
#include "entry/entry_combine.h"
#include "texts/texts.h"

namespace kesto {

namespace {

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

// Writes at out the combination of a and b (equal keys); its size in n. A
// join that cut B's text is reported.
// REQUIRES: kCombinedRoom bytes at out.
Status combine_into(Reporter& reporter, const std::uint8_t* a, const std::uint8_t* b,
                    std::uint8_t* out, std::size_t& n) {
  const Combined combined =
      combine_entries({a, entry_size(a)}, {b, entry_size(b)}, {out, kCombinedRoom});
  n = combined.size;
  return combined.cut ? report_cut_join(reporter, a, b) : Status{};
}

static_assert(kBlockReserve >= kCombinedRoom, "a combination fits in the reserve of the block");

}  // namespace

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
