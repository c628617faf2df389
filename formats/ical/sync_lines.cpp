/*
 * Words the outcome of a sync for the terminal: one line per change, and a summary that counts the
 * changes by kind. Both tell diary changes from vdir changes by the kind alone. Entry text, UIDs
 * and file names pass through the visible_ functions on their way into a line.
 */
#include "formats/ical/sync_lines.h"

#include <cstdio>

#include "entry/entry.h"
#include "platform/terminal_text.h"

namespace kesto::ical {
namespace {

// Zero takes the plural, as in "0 entries".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// An excluded occurrence leaves the switch and gets the "x", since its item is neither made nor
// deleted.
const char* side_sign(SyncChange::Kind kind) {
  switch (kind) {
    case SyncChange::Kind::diary_add:
    case SyncChange::Kind::item_create:
      return "+";
    case SyncChange::Kind::diary_remove:
    case SyncChange::Kind::item_delete:
      return "-";
    case SyncChange::Kind::item_exclude:
      break;
  }
  return "x";
}

}  // namespace

std::string sync_summary(const SyncResult& r, const std::string& pc_file, const std::string& vdir) {
  std::size_t added = 0, removed = 0, created = 0, excluded = 0, deleted = 0;
  for (const SyncChange& c : r.changes) {
    switch (c.kind) {
      case SyncChange::Kind::diary_add:
        ++added;
        break;
      case SyncChange::Kind::diary_remove:
        ++removed;
        break;
      case SyncChange::Kind::item_create:
        ++created;
        break;
      case SyncChange::Kind::item_exclude:
        ++excluded;
        break;
      case SyncChange::Kind::item_delete:
        ++deleted;
        break;
    }
  }
  // An empty list of changes, not a zero count, decides this wording.
  if (r.changes.empty()) return pc_file + " and " + vdir + " are in step; nothing to change";
  std::string s = pc_file + ": " + plural(added, "entry", "entries") + " put in, " +
                  std::to_string(removed) + " taken out; " + vdir + ": " +
                  plural(created, "item", "items") + " made, " + std::to_string(deleted) +
                  " deleted, " + plural(excluded, "occurrence", "occurrences") + " excluded";
  return s;
}

std::string change_line(const SyncChange& c, const std::string& diary_name, int shift_years) {
  const Record& e = c.entry;
  // The year byte counts from 1900, month and day from 0: bytes 98, 2 and 11 print as 1998-03-12.
  const int year = 1900 + e[ENTRY_YEAR];
  std::string line =
      std::string(side_sign(c.kind)) + " " +
      (c.kind == SyncChange::Kind::diary_add || c.kind == SyncChange::Kind::diary_remove
           ? diary_name
           : std::string("vdir")) +
      "  " + std::to_string(year) + "-" + two(e[ENTRY_MONTH] + 1) + "-" + two(e[ENTRY_DAY] + 1);
  if (shift_years != 0) line += " [" + std::to_string(year + shift_years) + "]";
  line += " " + two(e[ENTRY_HOUR]) + ":" + two(e[ENTRY_MINUTE]) + "  " +
          visible_cp437(std::string(e.begin() + ENTRY_TEXT, e.end()));
  const int alarm = e[ENTRY_ALARM];
  // The alarm byte is the minutes of warning plus one: 0 is no alarm, 1 an alarm at the time
  // itself, 16 prints as 15 min early.
  if (alarm == 1) line += " [alarm]";
  if (alarm > 1) line += " [alarm " + std::to_string(alarm - 1) + " min early]";
  line += "  (";
  if (!c.uid.empty()) {
    line += "item " + visible_text(c.uid);
    // The file is named for changes on the vdir's side; a diary change shows the UID alone.
    if (c.kind != SyncChange::Kind::diary_add && c.kind != SyncChange::Kind::diary_remove) {
      line += ", " + visible_text(c.file);
    }
    line += ": ";
  }
  return line + c.why + ")";
}

}  // namespace kesto::ical
