// Import: iCalendar to an entry block.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "entry/calendar.h"
#include "entry/merge.h"
#include "formats/ical/calendar_reader.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"
#include "formats/ical/recurrence.h"
#include "formats/ical/year_shift.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

constexpr std::size_t kMaxText = kMaxEntryText;

// A text of an entry without an alarm, just cut to fit: what is kept of it
// so that it does not end in what a PC file reads back as an alarm mark.
std::string trim_cut_text(std::string text) {
  const int kept =
      trim_cut_alarm_marks({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  text.resize(static_cast<std::size_t>(kept));
  if (text.empty()) text.assign(1, ' ');
  return text;
}

// A start time in the diary's local time, before it is put on a half hour.
struct LocalTime {
  int year = 0;  // 1900..
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A date and time that the calendar can hold; libical takes some that it
// cannot (a day 0, a 31 April) from a damaged file.
bool is_valid(const LocalTime& l) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (l.month < 1 || l.month > 12 || l.day < 1 || l.hour < 0 || l.hour > 23 || l.minute < 0 ||
      l.minute > 59 || l.second < 0 || l.second > 60) {
    return false;
  }
  const bool leap = l.year % 4 == 0 && (l.year % 100 != 0 || l.year % 400 == 0);
  return l.day <= kDays[l.month - 1] + (l.month == 2 && leap ? 1 : 0);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first line of the text, without a byte-order mark or leading blank lines.
bool starts_like_icalendar(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text[0] == '\r' || text[0] == '\n' || text[0] == ' ')) {
    text.remove_prefix(1);
  }
  return lower(std::string(text.substr(0, 15))) == "begin:vcalendar";
}

// How the converter tells occurrences apart and puts them in local time.
class Clock {
 public:
  explicit Clock(icaltimezone* local) : local_(local) {}

  LocalTime local(icaltimetype t) const {
    if (t.is_date) return {t.year, t.month, t.day, 0, 0, 0};
    if (t.zone == nullptr) return {t.year, t.month, t.day, t.hour, t.minute, t.second};
    if (local_ != nullptr) {
      const icaltimetype l = icaltime_convert_to_zone(t, local_);
      return {l.year, l.month, l.day, l.hour, l.minute, l.second};
    }
    const time_t when = icaltime_as_timet_with_zone(t, t.zone);
    std::tm tm{};
    localtime_r(&when, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }

 private:
  icaltimezone* local_;
};

// "15 minutes before the start", "90 seconds after the start".
std::string offset_text(int early_seconds) {
  const int magnitude = early_seconds < 0 ? -early_seconds : early_seconds;
  const bool minutes = magnitude % 60 == 0;
  const int n = minutes ? magnitude / 60 : magnitude;
  return std::to_string(n) +
         (minutes ? (n == 1 ? " minute " : " minutes ") : (n == 1 ? " second " : " seconds ")) +
         (early_seconds < 0 ? "after" : "before") + " the start";
}

// The SUMMARY with the spaces at its start and end that libical's parser
// drops and the reader counted.
std::string summary_of(icalcomponent* event) {
  icalproperty* p = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY);
  if (p == nullptr) return "";
  const char* s = icalproperty_get_summary(p);
  std::string text = s == nullptr ? "" : s;
  std::size_t leading = 0;
  std::size_t trailing = 0;
  for (icalparameter* x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); x;
       x = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER)) {
    const char* name = icalparameter_get_xname(x);
    const char* value = icalparameter_get_xvalue(x);
    if (name == nullptr || value == nullptr) continue;
    const std::string_view v(value);
    std::size_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    if (lower(name) == lower(kLeadingSpacesParameter)) leading = std::min(n, kMaxText);
    if (lower(name) == lower(kTrailingSpacesParameter)) trailing = std::min(n, kMaxText);
  }
  return std::string(leading, ' ') + text + std::string(trailing, ' ');
}

std::string uid_of(icalcomponent* event) {
  const char* s = icalcomponent_get_uid(event);
  return s == nullptr ? std::string() : std::string(s);
}

// The libical error texts left inside a component, joined.
std::string errors_in(icalcomponent* c) {
  std::string all;
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
    if (!all.empty()) all += "; ";
    all += icalproperty_get_xlicerror(p);
  }
  return all;
}

// The zone of a property's TZID, from the calendar's VTIMEZONEs or libical's
// own; nullptr for none.
icaltimezone* zone_of(icalproperty* p, icalcomponent* calendar) {
  icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  if (tzid == nullptr) return nullptr;
  const char* id = icalparameter_get_tzid(tzid);
  icaltimezone* z = icalcomponent_get_timezone(calendar, id);
  if (z == nullptr) z = icaltimezone_get_builtin_timezone_from_tzid(id);
  if (z == nullptr) z = icaltimezone_get_builtin_timezone(id);
  return z;
}

struct EventText {
  std::string bytes;  // code page 437, 1..64 bytes
  std::size_t replaced = 0;
  bool cut = false;
};

EventText text_of(const std::string& summary) {
  EventText t;
  Cp437Text converted = utf8_to_cp437_replacing(summary);
  t.replaced = converted.replaced;
  t.bytes = std::move(converted.bytes);
  if (t.bytes.size() > kMaxText) {
    t.bytes.resize(kMaxText);
    t.cut = true;
  }
  if (t.bytes.empty()) t.bytes.assign(1, ' ');
  return t;
}

std::string tzid_of(icalproperty* p) {
  icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  const char* id = tzid == nullptr ? nullptr : icalparameter_get_tzid(tzid);
  return id == nullptr ? std::string() : std::string(id);
}

// a before b; a date against a date and time by their days, as libical does.
bool earlier(const icaltimetype& a, const icaltimetype& b) {
  return a.is_date || b.is_date ? icaltime_compare_date_only(a, b) < 0 : icaltime_compare(a, b) < 0;
}

std::string date_text(const icaltimetype& t) {
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d", t.year, t.month, t.day);
  return when;
}

// What the expansion of one rule gave.
struct RuleTimes {
  std::vector<icaltimetype> times;
  bool outside = false;  // occurrences lie outside the diary's years
};

// How an EXDATE names the start of an occurrence (what follows its name):
// a date as a date, a zoned or UTC time as its instant in UTC, a floating
// time as it is written.
std::string exclusion_of(icaltimetype t) {
  char text[40];
  if (t.is_date) {
    std::snprintf(text, sizeof text, ";VALUE=DATE:%04d%02d%02d", t.year, t.month, t.day);
  } else if (t.zone == nullptr) {
    std::snprintf(text, sizeof text, ":%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  } else {
    const icaltimetype u = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
    std::snprintf(text, sizeof text, ":%04d%02d%02dT%02d%02d%02dZ", u.year, u.month, u.day, u.hour,
                  u.minute, u.second);
  }
  return text;
}

class Importer {
 public:
  Importer(icaltimezone* local, const ImportOptions& options, ImportResult& result)
      : clock_(local), options_(options), result_(result) {}

  // False when the calendar cannot be imported (result_.error says why).
  bool run(const std::vector<icalcomponent*>& calendars) {
    if (calendars.empty()) return fail("no VCALENDAR in the file");
    for (icalcomponent* cal : calendars) vet_zones(cal);
    // Occurrences that an event of their own (with RECURRENCE-ID) replaces.
    for (icalcomponent* cal : calendars) {
      for (icalcomponent* e : components_of(cal, ICAL_VEVENT_COMPONENT)) {
        if (icalproperty* id = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY)) {
          overrides_[uid_of(e)].add(icalproperty_get_datetime_with_component(id, e));
        }
      }
    }
    for (icalcomponent* cal : calendars) {
      for (icalcomponent* e : components_of(cal, ICAL_VEVENT_COMPONENT)) {
        if (!take_event(cal, e)) return false;
      }
    }
    finish();
    return true;
  }

  // A zone of the calendar, before any event that names it: false when it
  // would cost too much to expand (the events that name it are reported).
  bool take_zone(icalcomponent* zone) {
    const std::string why = zone_refusal(zone, steps_left_);
    if (why.empty()) return true;
    icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
    const char* id = tzid == nullptr ? nullptr : icalproperty_get_tzid(tzid);
    refused_zones_.emplace(id == nullptr ? "" : id, why);
    return false;
  }

  // The next event of the calendar, in the calendar; false when the
  // calendar cannot be imported.
  bool take_event(icalcomponent* calendar, icalcomponent* event) {
    ++result_.events;
    result_.outcomes.emplace_back();
    return import_event(calendar, event);
  }

  // After the last event: the block.
  void finish() {
    result_.block = table_.block();
    result_.entries = table_.entries();
  }

 private:
  bool fail(std::string why) {
    result_.error = std::move(why);
    return false;
  }

  void report(const std::string& name, std::string reason) {
    result_.reports.push_back({name, std::move(reason), result_.events});
  }

  // A zone that would cost too much to expand is taken out of the calendar
  // before any of its times is converted.
  void vet_zones(icalcomponent* calendar) {
    for (icalcomponent* zone : components_of(calendar, ICAL_VTIMEZONE_COMPONENT)) {
      if (take_zone(zone)) continue;
      icalcomponent_remove_component(calendar, zone);
      icalcomponent_free(zone);
    }
  }

  // Reports the calendar's zones that the event names but that were not used.
  void report_refused_zones(icalcomponent* event, const std::string& name,
                            const icaltimetype& start) {
    if (refused_zones_.empty()) return;
    std::set<std::string> named;
    for (icalproperty* p : properties_of(event, ICAL_ANY_PROPERTY)) {
      const std::string id = tzid_of(p);
      if (!id.empty() && refused_zones_.contains(id)) named.insert(id);
    }
    for (const std::string& id : named) {
      report(name, "the calendar's time zone \"" + id + "\" was not used: " + refused_zones_[id] +
                       "; its times were taken as " +
                       (start.zone != nullptr && tzid_of(icalcomponent_get_first_property(
                                                     event, ICAL_DTSTART_PROPERTY)) == id
                            ? "libical's own zone of that name"
                            : "local time"));
    }
  }

  // The one alarm an event keeps: 0 for none, else minutes early + 1.
  int alarm_of(icalcomponent* event, const std::string& name) {
    int alarm = 0;
    for (icalcomponent* a : components_of(event, ICAL_VALARM_COMPONENT)) {
      icalproperty* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
      if (p == nullptr) {
        const std::string why = errors_in(a);
        report(name, why.find("TRIGGER") != std::string::npos
                         ? "an alarm whose TRIGGER cannot be read was dropped (" + why + ")"
                         : "an alarm without a TRIGGER was dropped");
        continue;
      }
      const icaltriggertype trigger = icalproperty_get_trigger(p);
      icalparameter* related = icalproperty_get_first_parameter(p, ICAL_RELATED_PARAMETER);
      if (!icaltime_is_null_time(trigger.time)) {
        report(name,
               "an alarm at a fixed date and time was dropped (the diary keeps alarms "
               "0 to 59 minutes before the start)");
        continue;
      }
      if (related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END) {
        report(name,
               "an alarm relative to the end was dropped (the diary keeps alarms 0 to 59 "
               "minutes before the start)");
        continue;
      }
      if (icaldurationtype_is_bad_duration(trigger.duration)) {
        report(name, "an alarm whose TRIGGER cannot be read was dropped");
        continue;
      }
      const int early = -icaldurationtype_as_int(trigger.duration);
      if (early < 0 || early % 60 != 0 || early / 60 > 59) {
        report(name, "an alarm " + offset_text(early) +
                         " was dropped (the diary keeps alarms 0 to 59 whole minutes before the "
                         "start)");
        continue;
      }
      if (alarm != 0) {
        report(name, "a second alarm was dropped (the diary keeps one)");
        continue;
      }
      alarm = early / 60 + 1;
    }
    return alarm;
  }

  // The end of every expansion: past the diary's last day by more than any
  // zone's offset, so that no occurrence of 1999 in local time is missed.
  icaltimetype expansion_end(const icaltimetype& start) const {
    icaltimetype end = start;
    end.year = last_year() + 1;
    end.month = 1;
    end.day = 3;
    end.hour = end.minute = end.second = 0;
    return end;
  }

  // The occurrences of one RRULE (or EXRULE) within the diary's years, over
  // no more steps than the budgets allow.
  RuleTimes expand_rule(icalrecurrencetype rule, icaltimetype start, const std::string& name,
                        const char* what, bool report_empty) {
    RuleTimes out;
    const std::string kind(what);
    if (!icaltime_is_null_time(rule.until) && earlier(rule.until, start)) {
      if (report_empty) {
        report(name, "its " + kind + " ends (UNTIL " + date_text(rule.until) +
                         ") before its DTSTART; only DTSTART was taken");
      }
      return out;
    }
    icaltimetype from = start;
    const bool jump = start.year < first_year() && rule.count == 0;
    if (jump) {
      // Straight to the diary's first year, where the rule allows it.
      from = icaltime_null_time();
      from.year = first_year();
      from.month = 1;
      from.day = 1;
      from.is_date = start.is_date;
      from.zone = start.zone;
    }
    const icaltimetype end = expansion_end(start);
    const bool beyond =
        icaltime_is_null_time(rule.until) || field_seconds(rule.until) > field_seconds(end);
    std::uint64_t steps = rule_steps(rule, from, beyond ? end : rule.until);
    if (rule.count > 0 && !has_by_parts(rule)) steps = std::min<std::uint64_t>(steps, rule.count);
    const std::size_t allowed = std::min(kMaxStepsPerEvent - event_steps_, steps_left_);
    // A search past UNTIL cannot be cut short: such a rule is expanded
    // only when the whole search fits.
    if (const std::uint64_t search = rule_search_steps(rule, start); search != 0) {
      if (steps + search > allowed) {
        if (report_empty) {
          report(name, "its " + kind + " may take more than " + std::to_string(allowed) +
                           " steps to expand; only DTSTART was taken");
        }
        return out;
      }
      steps += search;
    }
    bool cut = false;
    if (steps > allowed) {
      cut = true;
      rule.until = after_steps(rule, from, allowed);
      steps = allowed;
    } else if (beyond) {
      rule.until = end;
    }
    rule.until.zone = start.zone;
    event_steps_ += static_cast<std::size_t>(steps);
    steps_left_ -= static_cast<std::size_t>(steps);

    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    if (it == nullptr) {
      if (report_empty) {
        report(name, "its " + kind + " cannot be expanded; only DTSTART was taken");
      }
      return out;
    }
    if (jump && icalrecur_iterator_set_start(it, from) != 0) out.outside = true;
    std::size_t given = 0;
    bool stopped = false;
    for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
         t = icalrecur_iterator_next(it)) {
      if (++given > kMaxInstancesPerEvent) {
        report(name, "more than " + std::to_string(kMaxInstancesPerEvent) +
                         " occurrences to expand; the rest were left out");
        stopped = true;
        break;
      }
      if (++instances_ > kMaxInstances) {
        report(name, "the calendar has more than " + std::to_string(kMaxInstances) +
                         " occurrences to expand; the rest of this event's were left out");
        stopped = true;
        break;
      }
      if (clock_.local(t).year > last_year()) {
        out.outside = true;
        stopped = true;
        break;
      }
      out.times.push_back(t);
    }
    icalrecur_iterator_free(it);
    if (cut && !stopped) {
      report(name, "its " + kind + " takes more than " + std::to_string(allowed) +
                       " steps to expand; occurrences from " + date_text(rule.until) +
                       " on were left out");
    } else if (given == 0 && !jump && report_empty) {
      report(name, "its " + kind + " gives no occurrence; only DTSTART was taken");
    } else if (beyond && !stopped &&
               (rule.count == 0 || given < static_cast<std::size_t>(rule.count))) {
      out.outside = given != 0;  // a rule that matched goes on past 1999
    }
    return out;
  }

  // Every occurrence time of an event (DTSTART, its rules and RDATEs), each
  // once, less the exclusions; outside notes occurrences left out of the
  // diary's years by the expansion.
  std::vector<icaltimetype> occurrences(icalcomponent* calendar, icalcomponent* event,
                                        icaltimetype start, const std::string& name,
                                        bool& outside) {
    std::vector<icaltimetype> times{start};
    if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
      return times;
    }
    for (icalproperty* p : properties_of(event, ICAL_RRULE_PROPERTY)) {
      RuleTimes r = expand_rule(icalproperty_get_rrule(p), start, name, "RRULE", true);
      outside = outside || r.outside;
      times.insert(times.end(), r.times.begin(), r.times.end());
    }
    for (icalproperty* p : properties_of(event, ICAL_RDATE_PROPERTY)) {
      const icaldatetimeperiodtype r = icalproperty_get_rdate(p);
      icaltimetype t = icaltime_is_null_time(r.time) ? r.period.start : r.time;
      if (icaltime_is_null_time(t)) continue;
      if (!t.is_date && !icaltime_is_utc(t)) {
        if (icaltimezone* z = zone_of(p, calendar)) t.zone = z;
      }
      times.push_back(t);
    }
    // Each occurrence once, in the order found.
    std::set<std::pair<bool, std::int64_t>> seen;
    std::erase_if(times, [&](const icaltimetype& t) {
      const TimeKey k = key_of(t);
      return !seen.insert({k.date, k.value}).second;
    });
    ExclusionSet excluded;
    for (icalproperty* p : properties_of(event, ICAL_EXDATE_PROPERTY)) {
      excluded.add(icalproperty_get_datetime_with_component(p, event));
    }
    for (icalproperty* p : properties_of(event, ICAL_EXRULE_PROPERTY)) {
      for (const icaltimetype& t :
           expand_rule(icalproperty_get_exrule(p), start, name, "EXRULE", false).times) {
        excluded.add(t);
      }
    }
    const auto overridden = overrides_.find(uid_of(event));
    const std::size_t before = times.size();
    std::erase_if(times, [&](const icaltimetype& t) {
      return excluded.excludes(t) ||
             (overridden != overrides_.end() && overridden->second.excludes(t));
    });
    result_.outcomes.back().excluded = before - times.size();
    return times;
  }

  std::string name_of(icalcomponent* event) const {
    const std::string summary = summary_of(event);
    const std::string uid = uid_of(event);
    return !summary.empty() ? summary
           : !uid.empty()   ? "UID " + uid
                            : "event " + std::to_string(result_.events);
  }

  bool import_event(icalcomponent* calendar, icalcomponent* event) {
    const std::string name = name_of(event);
    const std::size_t reports_before = result_.reports.size();
    event_steps_ = 0;
    const icaltimetype start = icalcomponent_get_dtstart(event);
    if (icaltime_is_null_time(start)) {
      const std::string why = errors_in(event);
      return fail("event \"" + name + "\" has no DTSTART" + (why.empty() ? "" : " (" + why + ")"));
    }
    if (!is_valid({start.year, start.month, start.day, start.hour, start.minute, start.second})) {
      return fail("event \"" + name + "\" has a DTSTART that is no valid date and time (" +
                  icaltime_as_ical_string(start) + ")");
    }
    report_refused_zones(event, name, start);
    const std::string start_zone =
        tzid_of(icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY));
    if (!start_zone.empty() && start.zone == nullptr && !start.is_date &&
        !refused_zones_.contains(start_zone)) {
      report(name,
             "time zone \"" + start_zone + "\" is unknown; its times were taken as local time");
    }
    EventText text = text_of(summary_of(event));
    if (text.replaced != 0) {
      report(name, std::to_string(text.replaced) +
                       " character(s) that code page 437 lacks were replaced by \"?\"");
    }
    if (text.cut) report(name, "the text was cut to 64 bytes");
    const int alarm = alarm_of(event, name);
    if (text.cut && alarm == 0) text.bytes = trim_cut_text(std::move(text.bytes));

    bool outside = false;
    const std::vector<icaltimetype> times = occurrences(calendar, event, start, name, outside);
    const bool recurring = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    if (!place(times, text.bytes, alarm, name, outside, recurring)) return false;
    const EventOutcome& outcome = result_.outcomes.back();
    if (outcome.taken == 0 && outcome.excluded == 0 && result_.reports.size() == reports_before) {
      report(name, "none of its occurrences could be taken");
    }
    return true;
  }

  // Puts each occurrence on its half hour in the table; reports what was
  // left out. False when the diary would be too big.
  bool place(const std::vector<icaltimetype>& times, const std::string& text, int alarm,
             const std::string& name, bool outside, bool recurring) {
    bool invalid = false;
    bool outside_years = false;
    bool cut_join = false;
    int no_twin = 0;  // a year of an occurrence without its twin
    std::set<std::string> joined;
    for (const icaltimetype& t : times) {
      const LocalTime l = clock_.local(t);
      if (!is_valid(l)) {
        invalid = true;
        continue;
      }
      if (l.year < first_year() || l.year > last_year()) {
        outside_years = true;
        continue;
      }
      if (!has_twin(l.year - options_.shift_years, options_.shift_years)) {
        no_twin = l.year;
        continue;
      }
      Entry e;
      e.year = static_cast<std::uint8_t>(l.year - first_year());
      e.month = static_cast<std::uint8_t>(l.month - 1);
      e.day = static_cast<std::uint8_t>(l.day - 1);
      e.hour = static_cast<std::uint8_t>(l.hour);
      e.minute = static_cast<std::uint8_t>(l.minute < 30 ? 0 : 30);
      if (e.minute != l.minute || l.second != 0) ++result_.moved;
      e.alarm = static_cast<std::uint8_t>(alarm);
      e.text = text;
      TimeTable::Added added;
      if (!table_.add(e, added)) {
        return fail("the calendar's entries need more than " + std::to_string(kMaxBuiltBlockSize) +
                    " bytes, the most one diary holds");
      }
      ++result_.outcomes.back().taken;
      if (options_.occurrences) {
        result_.occurrences.push_back({result_.events, recurring, exclusion_of(t), record_of(e)});
      }
      if (added.cut) {
        cut_join = true;
        joined.insert(cp437_to_utf8(added.other));
      }
    }
    if (invalid) report(name, "a start that is no valid date and time was left out");
    if (no_twin != 0) {
      report(name, "the year " + std::to_string(no_twin) + " has no twin " +
                       std::to_string(options_.shift_years) +
                       " years away within 1901-2099 (there 1900 and 2100 are no leap years); " +
                       (times.size() > 1 ? "its occurrences of that year were" : "it was") +
                       " left out");
    }
    if (outside || (outside_years && times.size() > 1)) {
      report(name, "occurrences outside the diary's years " + years_text() + " were left out");
    } else if (outside_years) {
      const LocalTime l = clock_.local(times.front());
      char when[32];
      std::snprintf(when, sizeof when, "%04d-%02d-%02d", l.year, l.month, l.day);
      report(name, std::string("dated ") + when + ", outside the diary's years " + years_text() +
                       "; left out");
    }
    if (cut_join) {
      std::string with;
      for (const std::string& o : joined) with += (with.empty() ? "\"" : ", \"") + o + "\"";
      report(name,
             "joined with " + with + " at the same time; the joined text was cut to 64 bytes");
    }
    return true;
  }

  // The calendar's years that the diary's stand for.
  int first_year() const { return kFirstYear + options_.shift_years; }
  int last_year() const { return kLastYear + options_.shift_years; }
  std::string years_text() const {
    return options_.shift_years == 0
               ? "1900-1999"
               : "1900-1999 (" + std::to_string(first_year()) + "-" + std::to_string(last_year()) +
                     " in the calendar, with a shift of " + std::to_string(options_.shift_years) +
                     " years)";
  }

  Clock clock_;
  const ImportOptions& options_;
  ImportResult& result_;
  TimeTable table_;
  std::map<std::string, ExclusionSet> overrides_;
  std::map<std::string, std::string> refused_zones_;  // TZID, why
  std::size_t instances_ = 0;
  std::size_t steps_left_ = kMaxSteps;
  std::size_t event_steps_ = 0;
};

// The importer fed by the streaming reader: each zone kept in its calendar
// unless refused, each event imported in its calendar and freed, until the
// import fails.
class StreamedImport final : public ComponentSink {
 public:
  explicit StreamedImport(Importer& importer) : importer_(importer) {}

  void calendar(icalcomponent*) override { ++calendars_; }

  void component(icalcomponent* calendar, Component c) override {
    if (failed_) return;
    switch (icalcomponent_isa(c.get())) {
      case ICAL_VTIMEZONE_COMPONENT:
        if (importer_.take_zone(c.get())) icalcomponent_add_component(calendar, c.release());
        break;
      case ICAL_VEVENT_COMPONENT:
        icalcomponent_add_component(calendar, c.get());
        failed_ = !importer_.take_event(calendar, c.get());
        icalcomponent_remove_component(calendar, c.get());
        break;
      default:
        break;
    }
  }

  std::size_t calendars() const { return calendars_; }
  bool failed() const { return failed_; }

 private:
  Importer& importer_;
  std::size_t calendars_ = 0;
  bool failed_ = false;
};

// What the checks before the reading found: an error, or the local zone.
ImportResult checked_before_reading(std::string_view text, const ImportOptions& options,
                                    icaltimezone*& local) {
  ImportResult result;
  if (text.size() > kMaxCalendarSize) {
    result.error = "the calendar has more than " + std::to_string(kMaxCalendarSize) +
                   " bytes, the most that is read (a diary holds at most " +
                   std::to_string(kMaxBuiltBlockSize) + " bytes of entries)";
  } else if (text.find('\0') != std::string_view::npos) {
    result.error = "not an iCalendar file: it holds a zero byte";
  } else if (!starts_like_icalendar(text)) {
    result.error = "not an iCalendar file: it does not begin with BEGIN:VCALENDAR";
  } else if (!options.zone.empty()) {
    local = zone_named(options.zone);
    if (local == nullptr) result.error = "unknown time zone \"" + options.zone + "\"";
  }
  return result;
}

// An import that failed keeps nothing but its error (and how far it came).
void forget_all_but_the_error(ImportResult& result) {
  result.block.clear();
  result.reports.clear();
  result.outcomes.clear();
  result.occurrences.clear();
  result.entries = 0;
}

}  // namespace

ImportResult import_whole_calendar(std::string_view text, const ImportOptions& options) {
  prepare_libical();
  icaltimezone* local = nullptr;
  ImportResult result = checked_before_reading(text, options, local);
  if (!result.error.empty()) return result;
  ReadCalendar read = read_calendar(text);
  if (!read.error.empty()) {
    result.error = std::move(read.error);
    return result;
  }
  result.reports = std::move(read.reports);
  std::vector<icalcomponent*> calendars;
  for (const Component& c : read.calendars) calendars.push_back(c.get());
  if (const std::string why = year_shift_refusal(options.shift_years); !why.empty()) {
    result.error = why;
    return result;
  }
  Importer importer(local, options, result);
  if (!importer.run(calendars)) forget_all_but_the_error(result);
  return result;
}

ImportResult import_calendar(std::string_view text, const ImportOptions& options) {
  prepare_libical();
  icaltimezone* local = nullptr;
  ImportResult result = checked_before_reading(text, options, local);
  if (!result.error.empty()) return result;
  // A refused shift is told after the reading's own errors: the whole way.
  if (!year_shift_refusal(options.shift_years).empty()) {
    return import_whole_calendar(text, options);
  }
  Importer importer(local, options, result);
  StreamedImport sink(importer);
  StreamedCalendar read = read_calendar_streamed(text, sink);
  if (read.whole) return import_whole_calendar(text, options);
  if (!read.error.empty()) {
    ImportResult cut;
    cut.error = std::move(read.error);
    return cut;
  }
  // The reading's reports come before those of the events, as they were found first.
  result.reports.insert(result.reports.begin(), std::make_move_iterator(read.reports.begin()),
                        std::make_move_iterator(read.reports.end()));
  if (sink.calendars() == 0) {
    result.error = "no VCALENDAR in the file";
    forget_all_but_the_error(result);
  } else if (sink.failed()) {
    forget_all_but_the_error(result);
  } else {
    importer.finish();
  }
  return result;
}

}  // namespace kesto::ical
