// The few edits the sync makes to an item of a vdir, made on its text so that
// every other byte stays as the calendar program wrote it: its UID read, an
// occurrence excluded (an EXDATE added to its event, an overridden
// occurrence's event taken out), the UID of an item the sync writes itself.
// Lines end in CR LF or LF; a line that begins with a space or a tab
// continues the one before (RFC 5545 folding).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kesto::ical {

// The UID of the item: that of its first VEVENT; "" when it has none.
std::string item_uid(std::string_view text);

// The number of VEVENTs of the item (whole ones, with their END).
std::size_t item_events(std::string_view text);

// Whether the item's events recur (an RRULE, an RDATE, or an event for one
// occurrence, with a RECURRENCE-ID).
bool item_recurs(std::string_view text);

// An occurrence to exclude: the number of the VEVENT it comes from (from 1,
// in the order of the text) and what follows the property name of an EXDATE
// that names it (";VALUE=DATE:20260312", ":20260312T080000Z"); "" for the
// one occurrence of an event that does not recur, whose event goes.
struct Exclusion {
  std::size_t event = 1;
  std::string start;
};

struct EditedItem {
  std::string error;  // not empty: the item was not changed (an event that is not there)
  std::string text;
  bool no_events = false;            // every event is gone: the item is to be removed
  std::vector<std::size_t> dropped;  // the numbers of the events taken out, ascending
};

// The item with each occurrence excluded: an EXDATE line added at the end of
// the event that gives it; when that event is one of an overridden
// occurrence (it has a RECURRENCE-ID), the event is taken out and its
// RECURRENCE-ID becomes an EXDATE of the item's main event; an event that
// does not recur is taken out.
EditedItem exclude_occurrences(std::string_view text, const std::vector<Exclusion>& exclusions);

// The item with the value of every "UID:" line that is `from` set to `to`.
std::string with_uid(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kesto::ical
