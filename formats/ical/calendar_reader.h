// Reads iCalendar text into libical components, one unfolded line at a time,
// so that libical's parser only ever sees a well-nested calendar and never
// writes its own warnings to the standard error output. What the reader
// mends it reports; what calendar programs commonly write outside the RFC it
// takes as they mean it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"

namespace kesto::ical {

// Parameters that the reader adds to a SUMMARY whose value begins or ends
// in spaces, which libical's parser drops: their value is the number of
// those spaces (a value of spaces alone has only trailing ones).
inline constexpr const char* kLeadingSpacesParameter = "X-KESTO-LEADING-SPACES";
inline constexpr const char* kTrailingSpacesParameter = "X-KESTO-TRAILING-SPACES";

struct ReadCalendar {
  // Not empty: the calendar cannot be read (cut short); no components then.
  std::string error;
  // The VCALENDARs of the text, in order.
  std::vector<Component> calendars;
  // What was mended or left out: an END that closes nothing (ignored), a
  // component closed by an outer END, a component outside any VCALENDAR.
  // Named by line; their index is 0 (the calendar, no event).
  std::vector<Report> reports;
};

// Reads the text: lines end in CR LF, LF or CR; a line that begins with a
// space or a tab continues the one before. A TRIGGER whose duration lacks
// the "T" before its hours, minutes or seconds (-P300S, -P15M) is read as
// the duration it spells.
ReadCalendar read_calendar(std::string_view text);

// The duration in the form of RFC 5545 ("-PT300S") of one written more
// loosely ("-P300S", "-P15M": without the T, M is minutes), or "" when the
// text spells no duration.
std::string normal_duration(std::string_view text);

}  // namespace kesto::ical
