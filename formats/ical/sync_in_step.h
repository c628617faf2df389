// Whether a sync has anything to do, told before any of its work: for a
// pair whose two sides are as the last sync left them, the answer a sync
// gives (in step, nothing to change) without reading an item or a line of
// iCalendar, so that kesto-ical gives it without loading libical.
#pragma once

#include <optional>

#include "formats/ical/vdir.h"
#include "formats/ical/vdir_sync.h"
#include "platform/file_lock.h"

namespace kesto::ical {

// True when sync_with_vdir(diary, keeper, options) would find both sides
// as the last sync left them, and so change nothing and report nothing:
// the pair's state is there, whole, of this version, of this pair and
// shift; no plan of an interrupted sync is left beside it; diary is the
// very block the state records; the vdir's item files (vdir.h) are the
// state's, one each, every one with the stamp the state recorded.
//
// False whenever anything differs or cannot be told (no state, a file that
// cannot be read, the vdir's lock held by another): the sync itself then
// decides, and says why it cannot run. So the answer is never more lenient
// than the sync's: a file that is no item of the state, even one the sync
// would leave alone, gives false. The vdir's lock is tried once and held
// only for the look. REQUIRES: the caller holds the diary's lock.
bool pair_in_step(const BlockBytes& diary, const SyncOptions& options);

// pair_in_step in two steps, so that the vdir's listing, the look's most
// time, goes on while the caller reads the diary: the constructor opens the
// vdir, tries its lock once and, when it has it, begins the listing of the
// vdir's item files with their stats (ItemStatsUnderWay); in_step() reads
// the state and gives pair_in_step's answer for that diary. The listing is
// stopped and its threads ended before the lock is let go, however the look
// ends. REQUIRES: the caller holds the diary's lock from before the look
// begins to its end.
class InStepLook {
 public:
  explicit InStepLook(const SyncOptions& options);
  InStepLook(const InStepLook&) = delete;
  InStepLook& operator=(const InStepLook&) = delete;

  // False when the vdir could not be opened or its lock is another's: the
  // sync itself then decides.
  bool begun() const { return stats_.has_value(); }
  // pair_in_step(diary, options); once only.
  bool in_step(const BlockBytes& diary);

 private:
  SyncOptions options_;
  std::optional<Vdir> vdir_;
  FileLock lock_;
  std::optional<ItemStatsUnderWay> stats_;  // last: ended before the lock is let go
};

}  // namespace kesto::ical
