#include "formats/ical/sync_in_step.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include "formats/ical/vdir.h"
#include "platform/file_lock.h"

namespace kesto::ical {
namespace {

// The item files of a vdir as they stand, each with its stat.
struct Listing {
  bool whole = false;  // every item file listed, none too big to be an item
  std::vector<Vdir::ItemStat> files;
};

Listing listing_of(const Vdir& vdir) {
  Listing listing;
  std::string error;
  listing.whole = vdir.stat_items(listing.files, error) &&
                  std::none_of(listing.files.begin(), listing.files.end(), [](const auto& f) {
                    return static_cast<std::size_t>(f.st.st_size) > kMaxItemSize;
                  });
  return listing;
}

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

// Whether the listing is the state's items (by_file), one file each, every
// one with the stamp the state recorded.
bool as_recorded(const Listing& listing, const ItemIndex& by_file) {
  // As many files as items, each an item's with its stamp: each item's.
  return listing.whole && listing.files.size() == by_file.size() &&
         std::all_of(listing.files.begin(), listing.files.end(), [&](const Vdir::ItemStat& f) {
           const StateLook::ItemFile* item = by_file.find(f.name);
           return item != nullptr && item->stamp == f.stamp.view();
         });
}

}  // namespace

bool pair_in_step(const BlockBytes& diary, const SyncOptions& options) {
  DiskCalls& calls = options.calls != nullptr ? *options.calls : system_disk_calls();
  const std::string state_file =
      options.state_file.empty() ? state_file_of(options.diary, options.vdir) : options.state_file;
  if (state_file.empty()) return false;
  // The plan of a sync that did not end: the sync has that to finish.
  struct stat st {};
  if (lstat((state_file + ".pending").c_str(), &st) == 0 || errno != ENOENT) return false;
  std::string error;
  const std::optional<Vdir> vdir = Vdir::open(options.vdir, options.calls, error);
  if (!vdir) return false;
  FileLock lock;
  if (lock.acquire_path(options.vdir, 0, options.calls) != LockResult::locked) return false;
  // The directory is listed (a stat of each item file: the look's most
  // time, in the kernel) while the state is read.
  Listing listing;
  std::jthread lister;
  try {
    lister = std::jthread([&listing, &vdir] { listing = listing_of(*vdir); });
  } catch (const std::system_error&) {  // no thread to be had: listed here, after the state
  }
  std::string text;
  StateLook state;
  ItemIndex by_file;
  const bool read = read_state_file(state_file, calls, text) == 0 &&
                    look_at_state(text, state, error) && state.diary == options.diary &&
                    state.vdir == options.vdir && state.shift_years == options.shift_years &&
                    state.diary_hash == fnv1a(diary) && by_file.build(state);
  if (lister.joinable()) {
    lister.join();
  } else if (read) {
    listing = listing_of(*vdir);
  }
  return read && as_recorded(listing, by_file);
}

}  // namespace kesto::ical
