// Test helpers of the iCalendar bridge: blocks from entries, calendars from
// events.
#pragma once

#include <algorithm>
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

// "" when the two imports gave the same result in every field; else the
// first field that differs, with both values.
inline std::string import_difference(const ImportResult& a, const ImportResult& b) {
  const auto differ = [](const char* what, const std::string& x, const std::string& y) {
    return std::string(what) + ": \"" + x + "\" against \"" + y + "\"";
  };
  if (a.error != b.error) return differ("error", a.error, b.error);
  if (a.block != b.block) return "block";
  if (a.events != b.events)
    return differ("events", std::to_string(a.events), std::to_string(b.events));
  if (a.entries != b.entries) return "entries";
  if (a.moved != b.moved) return "moved";
  const std::size_t reports = std::max(a.reports.size(), b.reports.size());
  for (std::size_t i = 0; i < reports; ++i) {
    const auto line = [i](const ImportResult& r) {
      return i < r.reports.size() ? std::to_string(r.reports[i].index) + " " + r.reports[i].event +
                                        ": " + r.reports[i].reason
                                  : "(none)";
    };
    if (line(a) != line(b)) return differ("report", line(a), line(b));
  }
  if (a.outcomes.size() != b.outcomes.size()) return "outcomes";
  for (std::size_t i = 0; i < a.outcomes.size(); ++i) {
    if (a.outcomes[i].taken != b.outcomes[i].taken ||
        a.outcomes[i].excluded != b.outcomes[i].excluded) {
      return "outcome of event " + std::to_string(i + 1);
    }
  }
  if (a.occurrences.size() != b.occurrences.size()) return "occurrences";
  for (std::size_t i = 0; i < a.occurrences.size(); ++i) {
    const Occurrence& x = a.occurrences[i];
    const Occurrence& y = b.occurrences[i];
    if (x.event != y.event || x.recurring != y.recurring || x.start != y.start ||
        x.record != y.record) {
      return differ("occurrence", x.start, y.start);
    }
  }
  return "";
}

}  // namespace kesto::ical::testing
