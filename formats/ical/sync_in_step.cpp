#include "formats/ical/sync_in_step.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>

namespace kesto::ical {
namespace {

// The state's item files by name: a table of open addressing, one probe
// or two a look-up, its slots each the index of an item (and one more; 0
// for none).
class ItemIndex {
 public:
  // False where two items share a file (the sync would not find both) or
  // one has no stamp.
  bool build(const StateLook& state) {
    state_ = &state;
    std::size_t slots = 16;
    while (slots < 2 * state.items.size()) slots *= 2;
    slots_.assign(slots, 0);
    for (std::size_t i = 0; i < state.items.size(); ++i) {
      const StateLook::ItemFile& item = state.items[i];
      if (item.stamp.empty() || find(item.file) != nullptr) return false;
      std::size_t at = first_slot(item.file);
      while (slots_[at] != 0) at = (at + 1) & (slots - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
    return true;
  }
  // The item of that file; nullptr for none.
  const StateLook::ItemFile* find(std::string_view file) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = first_slot(file); slots_[at] != 0; at = (at + 1) & mask) {
      const StateLook::ItemFile& item = state_->items[slots_[at] - 1];
      if (item.file == file) return &item;
    }
    return nullptr;
  }
  std::size_t size() const { return state_->items.size(); }

 private:
  std::size_t first_slot(std::string_view file) const {
    return std::hash<std::string_view>{}(file) & (slots_.size() - 1);
  }

  const StateLook* state_ = nullptr;
  std::vector<std::uint32_t> slots_;
};

}  // namespace

InStepLook::InStepLook(const SyncOptions& options) : options_(options) {
  std::string error;
  vdir_ = Vdir::open(options.vdir, options.calls, error);
  if (!vdir_ || lock_.acquire_path(options.vdir, 0, options.calls) != LockResult::locked) return;
  stats_.emplace(*vdir_);
}

bool InStepLook::in_step(const BlockBytes& diary) {
  if (!stats_) return false;
  DiskCalls& calls = options_.calls != nullptr ? *options_.calls : system_disk_calls();
  const std::string state_file = options_.state_file.empty()
                                     ? state_file_of(options_.diary, options_.vdir)
                                     : options_.state_file;
  if (state_file.empty()) return false;
  // The plan of a sync that did not end: the sync has that to finish.
  struct stat st {};
  if (lstat((state_file + ".pending").c_str(), &st) == 0 || errno != ENOENT) return false;
  std::string text, error;
  StateLook state;
  ItemIndex by_file;
  if (read_state_file(state_file, calls, text) != 0 || !look_at_state(text, state, error) ||
      state.diary != options_.diary || state.vdir != options_.vdir ||
      state.shift_years != options_.shift_years || state.diary_hash != fnv1a(diary) ||
      !by_file.build(state)) {
    return false;
  }
  // The vdir's item files are the state's items (by_file), one file each,
  // every one with the stamp the state recorded: each its own file, and as
  // many files as items.
  const ItemStatsUnderWay::Checked checked = stats_->finish_checking(
      [&by_file](const ItemStatsUnderWay::ItemLook& f) {
        const StateLook::ItemFile* item = by_file.find(f.name);
        return static_cast<std::size_t>(f.st.st_size) <= kMaxItemSize && item != nullptr &&
               item->stamp == f.stamp;
      },
      error);
  stats_.reset();
  return checked.whole && checked.all_hold && checked.items == by_file.size();
}

bool pair_in_step(const BlockBytes& diary, const SyncOptions& options) {
  InStepLook look(options);
  return look.in_step(diary);
}

}  // namespace kesto::ical
