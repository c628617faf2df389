// The state of a sync between a diary and a vdir: what the last sync left on
// both sides, so that the next one can tell what each side changed since.
//
// One state per pair (a diary and a vdir), in a file of its own under
// $XDG_STATE_HOME/kesto/ (default ~/.local/state/kesto/), replaced as a
// whole after the diary and the vdir have been written. A text of lines,
// fields separated by one space, every field escaped (escaped_field):
//
//   kesto-vdir-sync 1                        the format and its version
//   diary PATH                               the pair, as the sync named it
//   vdir PATH
//   shift YEARS                              --shift-years of the pair
//   diary-hash HEX                           the diary's block as the sync left it
//   item UID FILE HASH STAMP FLAGS           a vdir item: its file, the hash of its
//                                            bytes, the file's stamp when they were
//                                            hashed ("-" for none), flags ("-", or
//                                            "l": lossy, reported)
//   occ EVENT START RECORD                   an occurrence of the item above: its
//                                            event's number in the file, how an
//                                            EXDATE names it ("-": it does not
//                                            recur), the entry it stands for (as
//                                            the calendar gave it, or as the diary
//                                            had it when the sync made the item)
//   held RECORD I.K ...                      an entry of the diary and the
//                                            occurrences that make it (item I,
//                                            occurrence K, from 0), in the order
//                                            in which the same-time rule joined them
//   unsynced RECORD                          an entry no calendar can hold
//   removed RECORD                           an entry the sync took out of the
//                                            diary for the calendar (deleted or
//                                            changed there): should it come back
//                                            from a handheld that never saw that,
//                                            it is taken out again
//   end
//
// STAMP is the inode, size, modification and change times (nanoseconds) of
// the file, in hex joined by ".": a file with the same stamp is taken to
// hold the same bytes without being read again (a write changes its change
// time, which no program can set back).
//
// RECORD is an entry record as "YYYY-MM-DD HH:MM ALARM TEXT" (four fields:
// the year 1900 + the year byte, month and day counted from 1, the alarm
// byte, the escaped text). HASH and HEX are 16 lower-case hex digits of a
// 64-bit FNV-1a hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk_calls.h"

namespace kesto::ical {

using Record = std::vector<std::uint8_t>;  // one entry record: head and text

inline constexpr std::string_view kStateMagic = "kesto-vdir-sync";
inline constexpr int kStateVersion = 1;

struct StateOccurrence {
  std::size_t event = 1;  // the event's number in the item's file, from 1
  std::string start;      // how an EXDATE names the occurrence; "" when it does not recur
  Record source;          // the entry the occurrence stands for
  bool operator==(const StateOccurrence&) const = default;
};

struct StateItem {
  std::string uid;
  std::string file;  // its name in the vdir
  std::uint64_t hash = 0;
  std::string stamp;   // of the file as hashed; "" for none
  bool lossy = false;  // the diary could not hold it whole (reported when it came)
  std::vector<StateOccurrence> occurrences;
  bool operator==(const StateItem&) const = default;
};

// An occurrence of an item: indices into SyncState::items and its occurrences.
using OccurrenceRef = std::pair<std::size_t, std::size_t>;

struct HeldEntry {
  Record record;
  std::vector<OccurrenceRef> contributors;  // at least one
  bool operator==(const HeldEntry&) const = default;
};

struct SyncState {
  std::string diary;  // the pair, as named when the state was written
  std::string vdir;
  int shift_years = 0;
  std::uint64_t diary_hash = 0;
  std::vector<StateItem> items;
  std::vector<HeldEntry> held;
  std::vector<Record> unsynced;
  std::vector<Record> removed;
  bool operator==(const SyncState&) const = default;
};

// The text of the state, as above.
std::string format_state(const SyncState& state);
// The state of a text; nullopt, with why in error, when the text is not a
// whole state of this version (another version, a damaged or cut line, an
// index that names nothing).
std::optional<SyncState> parse_state(std::string_view text, std::string& error);

// A state looked at rather than read whole: the pair, and the file and
// stamp of each item (in the state's order), as views of the state's text
// (or of owned, for a field that escapes something). Enough to tell that
// the pair is as the state has it, at a fraction of a whole reading's cost.
struct StateLook {
  struct ItemFile {
    std::string_view file;
    std::string_view stamp;  // "" for none
  };
  std::string diary;
  std::string vdir;
  int shift_years = 0;
  std::uint64_t diary_hash = 0;
  std::vector<ItemFile> items;
  std::deque<std::string> owned;
};

// Looks at the state of a text, every line checked as parse_state checks
// it: false, with the same error, for the same texts. REQUIRES: the text
// outlives look.
bool look_at_state(std::string_view text, StateLook& look, std::string& error);

// Reads the whole file of a state (or of a plan) through the disk calls:
// 0, or the errno of the failure (ENOENT for a file that is not there).
int read_state_file(const std::string& path, DiskCalls& calls, std::string& text);

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ull);
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes);

// A field of the state: every byte at or below a space, at or above 127, and
// "%" written as "%" and two upper-case hex digits; the empty field as "-"
// (and a field that is "-" as "%2D"). unescaped_field is its inverse, and
// nullopt for what escaped_field never writes.
std::string escaped_field(std::string_view bytes);
std::optional<std::string> unescaped_field(std::string_view field);

// The state file of a pair: $XDG_STATE_HOME/kesto/ (else ~/.local/state/kesto/)
// and a name made from the two paths, as given (the caller makes them
// absolute and resolves their links). "" when neither XDG_STATE_HOME nor
// HOME is set.
std::string state_file_of(const std::string& diary, const std::string& vdir);
// Makes the directory of the state file (0700) where it is missing. False,
// with errno, when it cannot be made.
bool make_state_directory(const std::string& state_file);

}  // namespace kesto::ical
