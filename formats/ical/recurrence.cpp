/*
 * Puts a price on recurrence rules by calendar arithmetic before libical expands them, and turns
 * times into integer keys for exclusion lookups. The estimates work on the fields of a time as
 * days or seconds from 1970, or as plain month counts. zone_refusal depends on this order: it adds
 * up the estimated steps of a rule first and runs the real iterator only when they fit the
 * allowance. ExclusionSet rests on the same day and second counts through key_of, so adding and
 * looking up agree.
 */
#include "formats/ical/recurrence.h"

#include <algorithm>
#include <vector>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"

namespace kesto::ical {
namespace {

// libical expands zones up to this year and no further.
constexpr int kZoneEndYear = 2035;

// An interval of zero or less counts as 1, which keeps the divisions in rule_steps and
// rule_search_steps from dividing by zero.
std::int64_t interval_of(const icalrecurrencetype& rule) {
  return rule.interval > 0 ? rule.interval : 1;
}

// Seconds of one step of the sub-monthly frequencies; 0 for months and years.
std::int64_t step_seconds(icalrecurrencetype_frequency freq) {
  switch (freq) {
    case ICAL_SECONDLY_RECURRENCE:
      return 1;
    case ICAL_MINUTELY_RECURRENCE:
      return 60;
    case ICAL_HOURLY_RECURRENCE:
      return 3600;
    case ICAL_DAILY_RECURRENCE:
      return 86400;
    case ICAL_WEEKLY_RECURRENCE:
      return 7 * 86400;
    default:
      return 0;
  }
}

// Reverses days_from_civil. Years are counted from March, which puts a leap day at the end of its
// year. For z = 0 the shifted value 719468 gives era 4, year 369 of the era and day 306 of that
// year, so month 1, day 1 and year 369 + 1600 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// A time of the fields of seconds from 1970, of the kind and zone of like.
icaltimetype time_of_seconds(std::int64_t seconds, const icaltimetype& like) {
  // Rounds down, where C++ division would round towards zero. For -1 second this gives day -1 and
  // a rest of 86399, which is 23:59:59 of the day before; rest is thus never negative.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t year = 0;
  icaltimetype t = like;
  civil_from_days(days, year, t.month, t.day);
  t.year = static_cast<int>(std::clamp<std::int64_t>(year, 0, 9999));
  t.hour = like.is_date ? 0 : static_cast<int>(rest / 3600);
  t.minute = like.is_date ? 0 : static_cast<int>(rest / 60 % 60);
  t.second = like.is_date ? 0 : static_cast<int>(rest % 60);
  return t;
}

// Both kinds are gathered in one walk over any component, which keeps them in the order of the
// VTIMEZONE.
std::vector<icalcomponent*> observances_of(icalcomponent* vtimezone) {
  std::vector<icalcomponent*> v;
  for (icalcomponent* c = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    if (kind == ICAL_XSTANDARD_COMPONENT || kind == ICAL_XDAYLIGHT_COMPONENT) v.push_back(c);
  }
  return v;
}

// The offset changes one observance rule gives up to the zones' last year,
// counted up to limit + 1. Its steps have been bounded before.
std::size_t rule_changes(icalrecurrencetype rule, icaltimetype start, icaltimetype end,
                         std::size_t limit) {
  // The rule came by value, so this leaves the caller's UNTIL alone. It gives a rule without an
  // UNTIL an end as well.
  if (icaltime_is_null_time(rule.until) || icaltime_compare(rule.until, end) > 0) rule.until = end;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (it == nullptr) return 0;
  std::size_t n = 0;
  // Counting stops at limit + 1, which is enough for the caller to see that the limit is passed.
  for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && n <= limit;
       t = icalrecur_iterator_next(it)) {
    ++n;
  }
  icalrecur_iterator_free(it);
  return n;
}

}  // namespace

// January and February count as months 10 and 11 of the year before, so a leap day falls last and
// shifts no later month. For 2000-03-01 the era is 5 and the day within it 0, giving 5 * 146097 -
// 719468 = 11017.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t field_seconds(const icaltimetype& t) {
  const std::int64_t days = days_from_civil(t.year, t.month, t.day);
  if (t.is_date) return days * 86400;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// An absent part has the end mark in its first slot, so one look per array is enough.
bool has_by_parts(const icalrecurrencetype& rule) {
  const short* parts[] = {rule.by_second,  rule.by_minute,    rule.by_hour,
                          rule.by_day,     rule.by_month_day, rule.by_year_day,
                          rule.by_week_no, rule.by_month,     rule.by_set_pos};
  return std::any_of(std::begin(parts), std::end(parts),
                     [](const short* p) { return p[0] != ICAL_RECURRENCE_ARRAY_MAX; });
}

// The added 1 counts the step at `from` itself. A DAILY rule of interval 2 over ten days gives 10
// / 2 + 1 = 6. Months and years are compared without their days, so 31 January to 1 March counts
// as two months and gives 3 steps.
std::uint64_t rule_steps(const icalrecurrencetype& rule, const icaltimetype& from,
                         const icaltimetype& to) {
  const std::int64_t interval = interval_of(rule);
  std::int64_t units = 0;
  if (const std::int64_t unit = step_seconds(rule.freq); unit != 0) {
    units = (field_seconds(to) - field_seconds(from)) / (unit * interval);
  } else if (rule.freq == ICAL_MONTHLY_RECURRENCE) {
    units = ((std::int64_t{to.year} - from.year) * 12 + to.month - from.month) / interval;
  } else {
    units = (std::int64_t{to.year} - from.year) / interval;
  }
  return units < 0 ? 1 : static_cast<std::uint64_t>(units) + 1;
}

namespace {

// The year after which libical's iterator gives up, and what one month and
// one year of its search cost, in steps of the finer rules (measured: about
// 60 and 230 microseconds against 3 for a step of a DAILY rule).
constexpr std::int64_t kIteratorLastYear = 2582;
// 60 microseconds against 3 makes 20 steps for a month; 230 against 3 is about 77, rounded up to
// 80 for a year.
constexpr std::int64_t kMonthSearchSteps = 20;
constexpr std::int64_t kYearSearchSteps = 80;

bool has(const short* part) {
  return part[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Negative values count from the end of the period, so both signs are held to the limit. An absent
// part passes.
bool all_within(const short* part, int limit) {
  for (int i = 0; part[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    if (part[i] < -limit || part[i] > limit) return false;
  }
  return true;
}

// BYDAY values carry their ordinal (the 2 of 2TU) in the position.
bool day_ordinals_within(const short* by_day, int limit) {
  for (int i = 0; by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    // A weekday without an ordinal has position 0 and passes under any limit.
    const int n = icalrecurrencetype_day_position(by_day[i]);
    if (n < -limit || n > limit) return false;
  }
  return true;
}

// True for the shapes of MONTHLY and YEARLY rules that match in every
// month (or every year) the rule steps through.
bool matches_every_period(const icalrecurrencetype& rule) {
  if (has(rule.by_year_day) || has(rule.by_week_no)) return false;
  if (has(rule.by_day) && has(rule.by_month_day)) return false;
  // The shortest month has 28 days, so days 1 to 28 and -28 to -1 exist in all months, while a
  // 29th may be missing.
  if (!all_within(rule.by_month_day, 28)) return false;
  if (rule.freq == ICAL_MONTHLY_RECURRENCE) {
    // A weekday falls at least four times in any month; a fifth is not certain.
    if (!day_ordinals_within(rule.by_day, 4)) return false;
    return !has(rule.by_set_pos) || (!has(rule.by_month_day) && all_within(rule.by_set_pos, 4));
  }
  if (has(rule.by_set_pos)) return false;
  // With BYMONTH the ordinal counts within a month, hence 4; without it, within the year, where
  // each weekday falls at least 52 times.
  return day_ordinals_within(rule.by_day, has(rule.by_month) ? 4 : 52);
}

}  // namespace

// The whole way to the iterator's last year is charged, whatever UNTIL says. A MONTHLY rule on the
// 31st that starts in 2026 costs (2582 - 2026 + 1) * 12 * 20 = 133680 steps at interval 1, and
// half that at interval 2. A start beyond the last year still counts as one year.
std::uint64_t rule_search_steps(const icalrecurrencetype& rule, const icaltimetype& start) {
  if (rule.freq != ICAL_MONTHLY_RECURRENCE && rule.freq != ICAL_YEARLY_RECURRENCE) return 0;
  if (matches_every_period(rule)) return 0;
  const std::int64_t years = std::max<std::int64_t>(kIteratorLastYear - start.year + 1, 1);
  const std::int64_t steps = rule.freq == ICAL_MONTHLY_RECURRENCE ? years * 12 * kMonthSearchSteps
                                                                  : years * kYearSearchSteps;
  return static_cast<std::uint64_t>(steps / interval_of(rule));
}

icaltimetype after_steps(const icalrecurrencetype& rule, const icaltimetype& from,
                         std::uint64_t steps) {
  const std::int64_t n =
      static_cast<std::int64_t>(std::min<std::uint64_t>(steps, 1u << 30)) * interval_of(rule);
  if (const std::int64_t unit = step_seconds(rule.freq); unit != 0) {
    return time_of_seconds(field_seconds(from) + n * unit, from);
  }
  icaltimetype t = from;
  const std::int64_t months = rule.freq == ICAL_MONTHLY_RECURRENCE ? n : n * 12;
  // Months are counted from year 0 with January as 0, so the carry into the year is a plain
  // division: November 2026 plus 3 gives 24325, which is year 2027 and remainder 1, February.
  const std::int64_t month = from.year * std::int64_t{12} + (from.month - 1) + months;
  t.year = static_cast<int>(std::min<std::int64_t>(month / 12, 9999));
  t.month = static_cast<int>(month % 12) + 1;
  // The first exists in every month; a 31st kept from January would be no date in February.
  t.day = 1;
  return t;
}

// Checks run from cheap to costly: the number of observances, then the estimated steps, then the
// real expansion. A refusal for observances or for steps returns before steps_left is touched; one
// for offset changes has its steps deducted.
std::string zone_refusal(icalcomponent* vtimezone, std::size_t& steps_left) {
  const std::vector<icalcomponent*> observances = observances_of(vtimezone);
  if (observances.size() > kMaxZoneObservances) {
    return "it has " + std::to_string(observances.size()) + " observances, more than the " +
           std::to_string(kMaxZoneObservances) + " a zone may have";
  }
  icaltimetype end = icaltime_null_time();
  // The span ends at the start of 1 January 2036, so the whole of 2035 lies before it.
  end.year = kZoneEndYear + 1;
  end.month = 1;
  end.day = 1;
  std::size_t changes = 0;
  std::uint64_t steps = 0;
  for (icalcomponent* observance : observances) {
    const icaltimetype start = icalcomponent_get_dtstart(observance);
    if (icaltime_is_null_time(start)) continue;  // libical takes none of it
    // The 1 is the change at DTSTART itself.
    changes += 1 + properties_of(observance, ICAL_RDATE_PROPERTY).size();
    for (icalproperty* p : properties_of(observance, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(p);
      const bool until =
          !icaltime_is_null_time(rule.until) && icaltime_compare(rule.until, end) < 0;
      steps += rule_steps(rule, start, until ? rule.until : end);
      // Must come before rule_changes, which runs the iterator without a step limit of its own. It
      // also ensures that steps never exceeds steps_left, so the unsigned subtraction below cannot
      // wrap.
      if (steps > kMaxZoneSteps || steps > steps_left) {
        return "its observances' rules take more than " +
               std::to_string(std::min(kMaxZoneSteps, steps_left)) + " steps to expand up to " +
               std::to_string(kZoneEndYear);
      }
      changes += rule_changes(rule, start, end, kMaxZoneChanges);
    }
    // Leaves the loop instead of returning, so that the steps already spent are still deducted.
    if (changes > kMaxZoneChanges) break;
  }
  steps_left -= static_cast<std::size_t>(steps);
  if (changes > kMaxZoneChanges) {
    return "it has more than " + std::to_string(kMaxZoneChanges) + " offset changes up to " +
           std::to_string(kZoneEndYear);
  }
  return "";
}

// Zoned times are brought to UTC, so 09:00 in Berlin in winter and 08:00 UTC get the same key. A
// floating time keeps its fields and can have the same value as a zoned one, which is why
// ExclusionSet stores the two apart.
TimeKey key_of(const icaltimetype& t) {
  if (t.is_date) return {true, days_from_civil(t.year, t.month, t.day)};
  const icaltimetype utc =
      t.zone == nullptr ? t : icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
  return {false, field_seconds(utc)};
}

namespace {

// Rounds down, so that second -1 belongs to day -1 and not to day 0.
std::int64_t day_of(std::int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

}  // namespace

// A time with a zone is stored twice, by instant and by its own clock, because excludes compares
// zoned occurrences with the first and floating ones with the second.
void ExclusionSet::add(const icaltimetype& t) {
  const TimeKey k = key_of(t);
  if (k.date) {
    days_.insert(k.value);
    date_days_.insert(k.value);
    return;
  }
  days_.insert(day_of(k.value));
  if (t.zone == nullptr) {
    floating_.insert(k.value);
  } else {
    instants_.insert(k.value);
    zoned_wall_.insert(field_seconds(t));
  }
}

// A date occurrence is excluded by any exclusion on its day, even one with a time. For an
// occurrence with a time, date exclusions are tried first and by its UTC day: 00:30 on 12 March in
// Berlin is 23:30 UTC on the 11th, so an exclusion of the 11th matches it.
bool ExclusionSet::excludes(const icaltimetype& t) const {
  const TimeKey k = key_of(t);
  if (k.date) return days_.contains(k.value);
  if (date_days_.contains(day_of(k.value))) return true;
  if (t.zone == nullptr) return floating_.contains(k.value) || zoned_wall_.contains(k.value);
  return instants_.contains(k.value) || floating_.contains(field_seconds(t));
}

}  // namespace kesto::ical
