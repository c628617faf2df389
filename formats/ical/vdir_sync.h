// The two-way sync of a diary with a vdir (vdir.h), three-way against the
// state of the last sync (sync_state.h). The diary is the caller's (a PC
// file for kesto-ical, the handheld's store for tallymate): the sync is
// given its entries and a SyncDiary that knows what it keeps and writes it.
//
// An entry has no identity beyond its contents (date, time, text, alarm):
// an entry edited on either side is the old one deleted and a new one made.
// Items are matched by UID, whatever their file names. Each item stands
// for entries (an entry for each occurrence, expanded within the diary's
// years); entries of one half hour are joined by the merge's same-time rule,
// so a diary entry may stand for several items' occurrences, and the state
// remembers which.
//
// From the calendar's items the sync makes the diary they call for: the
// entries of the last sync where nothing they stand for changed, and where
// an item changed, was deleted or is new, its half hours made anew from the
// occurrences there. Each diary entry then falls into one of these rows
// (an entry "in the state" is one the last sync left; "made" is the diary
// the calendar calls for):
//
//   in the state  in the diary  made by the calendar  the sync
//   yes           yes           yes                   nothing
//   yes           yes           no                    takes it out of the diary
//   yes           no            yes                   deletes what it stands for in the
//                                                     calendar: the item, or the occurrence
//                                                     (an EXDATE; an overridden occurrence's
//                                                     event is taken out)
//   yes           no            no                    nothing (gone on both sides)
//   no            yes           yes                   nothing (made on both sides)
//   no            yes           no                    makes an item of it (export)
//   no            no            yes                   puts it into the diary
//
// An entry put into the diary at a half hour that holds a new entry of the
// diary is joined with it by the same-time rule; where an item changed and
// the diary changed or deleted what it stood for, both versions are kept
// that way, and the conflict is reported. An entry the sync takes out of the
// diary is remembered; should it come back (from a handheld that never saw
// the change), it is taken out again, and an entry that comes back joined
// by MERGE with one the calendar changed is set back to the calendar's.
//
// The first sync of a pair (no state) joins both sides: nothing is deleted.
// A side that lost more than half of its entries (or items) since the last
// sync, or is empty, while the other side did not change, is refused
// without --force (force). A sync that changes nothing writes nothing.
//
// An item whose file has the stamp the state recorded (inode, size, times)
// is taken as unchanged without being read; a pair whose diary is the very
// block the last sync left and whose items all have their stamps is in step
// at once.
//
// Order of writes: the plan (the new state, as STATE.pending), the vdir's
// items (each replaced whole, the directory synced once after them), the
// diary, the state, and the plan removed. An interrupted sync leaves each of
// them old or new; the next sync, told by the plan what the interrupted one
// took out of the diary for the calendar, ends where one whole sync would
// have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/sync_state.h"
#include "platform/disk_calls.h"

namespace kesto::ical {

// The diary side of a sync.
class SyncDiary {
 public:
  virtual ~SyncDiary() = default;
  // What the diary keeps of the entries of block (each key at most once):
  // the entries that reading the diary back would give once they were
  // written, sorted; an entry it cannot hold at all is left out. False,
  // with error, when that cannot be told.
  virtual bool held_form(const BlockBytes& block, BlockBytes& held, std::string& error) = 0;
  // Puts block (sorted) in place as the diary. False, with error, after a
  // failure that left the old diary as it was.
  virtual bool write(const BlockBytes& block, std::string& error) = 0;
};

struct SyncOptions {
  std::string diary;           // the diary's name: its host path, absolute (it names the pair)
  std::string vdir;            // the vdir's path, absolute
  std::string state_file;      // "": state_file_of(diary, vdir)
  int shift_years = 0;         // the calendar's years are the diary's + this (year_shift.h)
  std::string zone;            // the local time of zoned and UTC times; "": TZ
  std::int64_t stamp = 0;      // DTSTAMP of the items the sync makes
  bool dry_run = false;        // plan only: nothing is written
  bool force = false;          // no guard
  int lock_wait_ms = 60000;    // for the vdir's lock
  DiskCalls* calls = nullptr;  // the disk calls of every read and write; nullptr: the system's
};

struct SyncChange {
  enum class Kind {
    diary_add,     // entry put into the diary
    diary_remove,  // entry taken out of the diary
    item_create,   // item made from the diary's entry
    item_exclude,  // an occurrence of the item (entry) excluded
    item_delete,   // the item (which stood for entry) deleted
  };
  Kind kind = Kind::diary_add;
  Record entry;      // in the diary's years
  std::string uid;   // the item
  std::string file;  // its file in the vdir
  std::string why;   // "new in the calendar", "deleted in the diary", ...
};

struct SyncResult {
  enum class Outcome {
    synced,   // both sides in step (or, with dry_run, the changes planned)
    refused,  // a guard, or a state that does not fit; nothing written
    failed,   // something could not be read or written; see message
  };
  Outcome outcome = Outcome::failed;
  std::string message;              // refused, failed: why
  std::vector<SyncChange> changes;  // in the order they are made
  std::vector<Report> reports;      // lossy items, conflicts, what was left alone
  bool first = false;               // no state: the sides were joined
  bool diary_written = false;
  bool state_written = false;
  std::string state_file;
};

// Syncs diary (the diary's entries now, sorted as a RECEIVE sends them)
// with the vdir. REQUIRES: the caller holds the diary's lock.
SyncResult sync_with_vdir(const BlockBytes& diary, SyncDiary& keeper, const SyncOptions& options);

}  // namespace kesto::ical
