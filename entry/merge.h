// The merge of the PC file's entries with the handheld's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "entry/block.h"
#include "entry/entry_value.h"
#include "entry/reporter.h"

namespace kesto {

// What a merge did besides its block.
struct MergeCounts {
  std::size_t added = 0;    // handheld entries at times that the PC's block lacks
  std::size_t changed = 0;  // PC entries whose text or alarm their combination changed
};

// Walks pc (the PC file's block) and handheld side by side, each bounded by
// its span as well as by its end marker, into a new block built in out,
// in the key order (entry_earlier). Equal keys are combined
// (combine_entries): a text that contains the other stands, else the two
// are joined with "+" up to 64 characters (report_cut_join when the join is
// cut). The block's size is then out.size(). No memory, or a result of
// 65535 bytes or more: abort code 6; a failed report or growth: its status.
// counts, when given, is filled in as the walk goes.
Status merge_blocks(std::span<const std::uint8_t> pc, std::span<const std::uint8_t> handheld,
                    BlockBuilder& out, Reporter& reporter, MergeCounts* counts = nullptr);

// Entries taken one at a time into a diary in the key order, as the
// calendar import gathers them: an entry added at a time that already has
// one is combined with it by the merge's same-time rule (combine_entries,
// the entry there as the first).
class TimeTable {
 public:
  struct Added {
    bool combined = false;  // there was an entry at that time
    bool cut = false;       // the joined text was cut to 64 bytes
    std::string other;      // the text of the entry it was combined with
  };
  // False (and nothing added) when the block would pass kMaxBuiltBlockSize.
  bool add(const Entry& entry, Added& added);
  std::size_t entries() const { return records_.size(); }
  BlockBytes block() const;

 private:
  using Key = std::array<std::uint8_t, kKeySize>;
  struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const { return key_earlier(a.data(), b.data()); }
  };
  std::map<Key, BlockBytes, KeyOrder> records_;
  std::size_t size_ = 1;  // the block's size, end marker included
};

}  // namespace kesto
