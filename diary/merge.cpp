#include "diary/merge.h"

#include <algorithm>
#include <cstring>

#include "diary/block_memory.h"
#include "diary/entry.h"
#include "diary/entry_combine.h"
#include "diary/sort.h"
#include "formats/format_context.h"
#include "server/link_transport.h"
#include "texts/texts.h"

namespace kesto {

namespace {

// The merged block under construction. Its area is always the one that
// state.merged_block holds, so that shutdown releases it on every way out.
struct Output {
  ServerState& state;
  std::size_t used = 0;
  std::size_t capacity = kBlockStep;

  // Where the next record goes; at least kBlockReserve bytes are free there.
  std::uint8_t* end() { return state.merged_block + used; }

  // REQUIRES: the record of n bytes has been written at end().
  void commit(std::size_t n) { used += n; }

  // A record of n bytes and the end marker after it must stay within the
  // largest size a block can announce.
  void check_room(std::size_t n) { check_built_size(state, used + n + 1); }

  void append(const std::uint8_t* entry) {
    const std::size_t n = entry_size(entry);
    check_room(n);
    std::memcpy(end(), entry, n);
    commit(n);
  }

  // Keeps at least kBlockReserve bytes free: every record appended (at most
  // 7 + 255 bytes) and the end marker then fit without a check of their own.
  void grow_if_needed() { keep_block_reserve(state, state.merged_block, used, capacity); }
};

// The current input of a cut join: A's text, "+", B's text whole (up to
// 255 + 1 + 255 bytes, which the packet holds). The log cuts what is longer
// than its longest line.
void report_cut_join(ServerState& state, const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t la = a[ENTRY_TEXT_LENGTH];
  const std::size_t lb = b[ENTRY_TEXT_LENGTH];
  static_assert(kPacketSize >= 255 + 1 + 255);
  std::uint8_t* input = state.packet;
  std::memcpy(input, a + ENTRY_TEXT, la);
  input[la] = kJoinSeparator;
  std::memcpy(input + la + 1, b + ENTRY_TEXT, lb);
  state.input_length = static_cast<std::uint16_t>(la + 1 + lb);
  state.report_warning(MSG_TEXT_TRUNCATED);
}

// Writes at out the combination of a and b (equal keys) and returns its size;
// a join that cut B's text is reported.
// REQUIRES: kCombinedRoom bytes at out.
std::size_t combine_into(ServerState& state, const std::uint8_t* a, const std::uint8_t* b,
                         std::uint8_t* out) {
  const Combined combined =
      combine_entries({a, entry_size(a)}, {b, entry_size(b)}, {out, kCombinedRoom});
  if (combined.cut) report_cut_join(state, a, b);
  return combined.size;
}

static_assert(kBlockReserve >= kCombinedRoom, "a combination fits in the reserve of the block");

// A walk over block, or over nothing when there is no block.
BlockWalker walk(const std::uint8_t* block, std::size_t bound) {
  return block == nullptr ? BlockWalker(nullptr, 0) : BlockWalker(block, bound);
}

}  // namespace

std::uint16_t merge_blocks(ServerState& state) {
  new_block(state, state.merged_block, kBlockStep);
  Output out{state};
  // Each walk is bounded by its block's size as well as by its end marker:
  // the handheld's block by its announced size, whatever it holds.
  BlockWalker a = walk(state.work_block, state.work_size);
  BlockWalker b = walk(state.handheld_block, state.handheld_size);

  while (!a.at_end() || !b.at_end()) {
    if (b.at_end() || (!a.at_end() && entry_earlier(a.entry(), b.entry()))) {
      out.append(a.entry());
      a.next();
    } else if (a.at_end() || entry_earlier(b.entry(), a.entry())) {
      out.append(b.entry());
      b.next();
    } else {
      const std::size_t n = combine_into(state, a.entry(), b.entry(), out.end());
      out.check_room(n);
      out.commit(n);
      a.next();
      b.next();
    }
    out.grow_if_needed();
  }
  *out.end() = kEndMarker;
  out.commit(1);
  return static_cast<std::uint16_t>(out.used);
}

}  // namespace kesto
