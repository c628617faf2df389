// Test helpers of the iCalendar bridge: blocks from entries, calendars from
// events.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "entry/entry_value.h"
#include "formats/ical/ical_bridge.h"

namespace kesto::ical::testing {

inline BlockBytes block_of(std::initializer_list<Entry> entries) {
  return block_of_entries(entries);
}

// year from 1900, month and day from 1 as people write them.
inline Entry entry(int year, int month, int day, int hour, int minute, std::string text,
                   int alarm = 0) {
  const auto byte = [](int n) { return static_cast<std::uint8_t>(n); };
  return Entry{byte(year - 1900), byte(month - 1), byte(day - 1),  byte(hour),
               byte(minute),      byte(alarm),     std::move(text)};
}

// A calendar of the given VEVENT bodies (lines without BEGIN/END:VEVENT),
// with UID and DTSTAMP added when a body has none.
inline std::string calendar_of(std::initializer_list<std::string> events,
                               const std::string& extra = "") {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + extra;
  int n = 0;
  for (const std::string& body : events) {
    s += "BEGIN:VEVENT\r\n";
    if (body.find("UID:") == std::string::npos) s += "UID:event-" + std::to_string(++n) + "\r\n";
    if (body.find("DTSTAMP:") == std::string::npos) s += "DTSTAMP:20200101T000000Z\r\n";
    s += body;
    s += "END:VEVENT\r\n";
  }
  s += "END:VCALENDAR\r\n";
  return s;
}

}  // namespace kesto::ical::testing
