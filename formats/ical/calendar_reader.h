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

// Takes the components of a calendar read one at a time.
class ComponentSink {
 public:
  virtual ~ComponentSink() = default;
  // A VCALENDAR begins: an empty one, kept to the end of the reading
  // (StreamedCalendar::calendars), where the sink may keep its components.
  virtual void calendar(icalcomponent* calendar) = 0;
  // A component that the VCALENDAR holds, complete, without a parent.
  virtual void component(icalcomponent* calendar, Component component) = 0;
};

struct StreamedCalendar {
  // Not empty: the calendar cannot be read (cut short), as read_calendar.
  std::string error;
  // The text must be read whole (read_calendar) to be understood: it holds
  // a RECURRENCE-ID, or a VTIMEZONE that begins after a VEVENT. The reading
  // stopped there; what the sink took is to be forgotten.
  bool whole = false;
  std::vector<Report> reports;       // as read_calendar's
  std::vector<Component> calendars;  // the VCALENDARs given to the sink
};

// Reads the text as read_calendar does, but hands each component of a
// VCALENDAR (a VTIMEZONE, a VEVENT, ...) to the sink as soon as its END is
// read, so that no more than one of them is held at a time; the
// VCALENDARs' own properties are left out. A calendar whose zones all begin
// before its first VEVENT and that has no RECURRENCE-ID gives its
// components in the order read_calendar's trees hold them.
StreamedCalendar read_calendar_streamed(std::string_view text, ComponentSink& sink);

// The duration in the form of RFC 5545 ("-PT300S") of one written more
// loosely ("-P300S", "-P15M": without the T, M is minutes), or "" when the
// text spells no duration.
std::string normal_duration(std::string_view text);

}  // namespace kesto::ical
