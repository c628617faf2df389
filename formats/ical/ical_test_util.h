// Test helpers of the iCalendar bridge: blocks from entries, calendars from
// events.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/ical/entries.h"
#include "formats/ical/ical_bridge.h"

namespace kesto::ical::testing {

inline Block block_of(std::initializer_list<Entry> entries) {
  Block b;
  for (const Entry& e : entries) {
    const std::vector<std::uint8_t> r = record_of(e);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0);
  return b;
}

// year from 1900, month and day from 1 as people write them.
inline Entry entry(int year, int month, int day, int hour, int minute, std::string text,
                   int alarm = 0) {
  return Entry{year - 1900, month - 1, day - 1, hour, minute, alarm, std::move(text)};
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

inline bool same_entry(const Entry& a, const Entry& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.alarm == b.alarm && a.text == b.text;
}

}  // namespace kesto::ical::testing
