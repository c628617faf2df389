// Whether a sync has anything to do, told before any of its work: for a
// pair whose two sides are as the last sync left them, the answer a sync
// gives (in step, nothing to change) without reading an item or a line of
// iCalendar, so that kesto-ical gives it without loading libical.
#pragma once

#include "formats/ical/vdir_sync.h"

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

}  // namespace kesto::ical
