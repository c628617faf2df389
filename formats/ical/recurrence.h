// What recurrence costs: the steps libical's rule iterator takes over a
// span, the time a number of steps reaches, what a VTIMEZONE would cost to
// expand, and the keys by which occurrences are told apart and excluded.
//
// libical's iterator steps once per unit of the rule's frequency times its
// interval, whether the step gives an occurrence or not, and stops only at
// COUNT, at UNTIL or in the year 2582: a FREQ=SECONDLY rule that never
// matches runs for hours. Bounding the span that a rule is expanded over
// bounds that work; bounding a zone's observances and their rules bounds
// what libical builds when it first converts a time of the zone.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "formats/ical/libical_util.h"

namespace kesto::ical {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Seconds from 1970-01-01 00:00 to the time's fields, as they are written
// (no zone applied); a date counts from its midnight.
std::int64_t field_seconds(const icaltimetype& t);

// True when the rule has BY parts, which may make a step give no occurrence.
bool has_by_parts(const icalrecurrencetype& rule);

// An upper bound of the steps the iterator of the rule takes from `from`
// to `to` (their fields compared as written); 1 when `to` is not later.
std::uint64_t rule_steps(const icalrecurrencetype& rule, const icaltimetype& from,
                         const icaltimetype& to);

// What a MONTHLY or YEARLY rule may cost beyond its span, in steps of a
// finer rule: libical's iterator looks for the next month or year that
// the rule matches without regard to UNTIL, up to the year 2582, so a rule
// of a shape that may never match (a 31st in April, a 5th Monday with
// BYMONTH, a BYSETPOS, BYDAY with BYMONTHDAY, BYYEARDAY, BYWEEKNO) costs its
// months or years from DTSTART to then. 0 for the shapes that match in
// every month or year, and for the finer frequencies, which stop at UNTIL.
std::uint64_t rule_search_steps(const icalrecurrencetype& rule, const icaltimetype& start);

// The time `steps` steps of the rule after `from`: as far as an iterator
// allowed that many steps may reach. Keeps from's date kind and zone.
icaltimetype after_steps(const icalrecurrencetype& rule, const icaltimetype& from,
                         std::uint64_t steps);

// Why the VTIMEZONE must not be used ("" when it may): more than
// kMaxZoneObservances observances, more than kMaxZoneSteps steps of their
// rules up to 2035 or more than steps_left, more than kMaxZoneChanges offset
// changes. The steps its rules take are taken from steps_left.
std::string zone_refusal(icalcomponent* vtimezone, std::size_t& steps_left);

// Occurrence times as keys: a date by its date, a date and time by its
// instant (UTC; a floating time by its fields).
struct TimeKey {
  bool date = false;
  std::int64_t value = 0;  // days (date) or seconds (date and time) from 1970
  bool operator==(const TimeKey&) const = default;
};
TimeKey key_of(const icaltimetype& t);

// The exclusions of an event (EXDATE, EXRULE, overridden occurrences),
// looked up in constant time, matching as libical's comparisons match: a
// date excludes every occurrence on that day (in UTC), a date and time the
// occurrence at that instant, and a floating time (no zone) the occurrence
// whose clock in its own zone shows that time.
class ExclusionSet {
 public:
  void add(const icaltimetype& t);
  bool excludes(const icaltimetype& t) const;

 private:
  std::unordered_set<std::int64_t> days_;        // the day of every exclusion
  std::unordered_set<std::int64_t> date_days_;   // the day of each date exclusion
  std::unordered_set<std::int64_t> instants_;    // zoned exclusions, in UTC
  std::unordered_set<std::int64_t> floating_;    // floating exclusions, by their fields
  std::unordered_set<std::int64_t> zoned_wall_;  // zoned exclusions, by their own fields
};

}  // namespace kesto::ical
