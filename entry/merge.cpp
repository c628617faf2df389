#include "entry/merge.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"
#include "entry/entry_combine.h"

namespace kesto {

namespace {

// Writes at out the combination of a and b (equal keys); its size in n, and
// whether it is not a as it was in changed. A join that cut B's text is
// reported.
// REQUIRES: kCombinedRoom bytes at out.
Status combine_into(Reporter& reporter, const std::uint8_t* a, const std::uint8_t* b,
                    std::uint8_t* out, std::size_t& n, bool& changed) {
  const std::span<const std::uint8_t> ra{a, entry_size(a)};
  const std::span<const std::uint8_t> rb{b, entry_size(b)};
  const Combined combined = combine_entries(ra, rb, {out, kCombinedRoom});
  n = combined.size;
  changed = n != ra.size() || std::memcmp(out, a, n) != 0;
  return combined.cut ? reporter.report_cut_join(ra, rb) : Status{};
}

static_assert(kBlockReserve >= kCombinedRoom, "a combination fits in the reserve of the block");

}  // namespace

Status merge_blocks(std::span<const std::uint8_t> pc, std::span<const std::uint8_t> handheld,
                    BlockBuilder& out, Reporter& reporter, MergeCounts* counts) {
  MergeCounts ignored;
  MergeCounts& count = counts != nullptr ? *counts : ignored;
  count = {};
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
      ++count.added;
    } else {
      std::size_t n = 0;
      bool changed = false;
      s = combine_into(reporter, a.entry(), b.entry(), out.end(), n, changed);
      if (changed) ++count.changed;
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

bool TimeTable::add(const Entry& entry, Added& added) {
  BlockBytes record = record_of(entry);
  Key key;
  std::copy_n(record.begin() + ENTRY_YEAR, kKeySize, key.begin());
  added = {};
  const auto it = records_.find(key);
  if (it == records_.end()) {
    if (size_ + record.size() > kMaxBuiltBlockSize) return false;
    size_ += record.size();
    records_.emplace(key, std::move(record));
    return true;
  }
  BlockBytes out(kCombinedRoom);
  const Combined c = combine_entries(it->second, record, out);
  out.resize(c.size);
  const std::size_t size = size_ - it->second.size() + out.size();
  if (size > kMaxBuiltBlockSize) return false;
  added.combined = true;
  added.cut = c.cut;
  added.other = entry_of(it->second.data()).text;
  size_ = size;
  it->second = std::move(out);
  return true;
}

BlockBytes TimeTable::block() const {
  BlockBytes out;
  out.reserve(size_);
  for (const auto& [key, record] : records_) out.insert(out.end(), record.begin(), record.end());
  out.push_back(kEndMarker);
  return out;
}

}  // namespace kesto
