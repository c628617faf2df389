// Import: iCalendar to an entry block.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "formats/ical/entries.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"
#include "formats/ical/year_shift.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

constexpr std::size_t kMaxText = 64;
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 1999;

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

std::string summary_of(icalcomponent* event) {
  const char* s = icalcomponent_get_summary(event);
  return s == nullptr ? std::string() : std::string(s);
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
  bool run(icalcomponent* root) {
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
      calendars.push_back(root);
    } else {
      for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
           c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
        calendars.push_back(c);
      }
    }
    if (calendars.empty()) return fail("no VCALENDAR in the file");
    // Occurrences that an event of their own (with RECURRENCE-ID) replaces.
    for (icalcomponent* cal : calendars) {
      for (icalcomponent* e = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); e;
           e = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
        if (icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
          overrides_[uid_of(e)].push_back(icalcomponent_get_recurrenceid(e));
        }
      }
    }
    for (icalcomponent* cal : calendars) {
      for (icalcomponent* e = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); e;
           e = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
        ++result_.events;
        if (!import_event(cal, e)) return false;
      }
    }
    result_.block = table_.block();
    result_.entries = table_.entries();
    return true;
  }

 private:
  bool fail(std::string why) {
    result_.error = std::move(why);
    return false;
  }

  void report(const std::string& name, std::string reason) {
    result_.reports.push_back({name, std::move(reason)});
  }

  // The one alarm an event keeps: 0 for none, else minutes early + 1.
  int alarm_of(icalcomponent* event, const std::string& name) {
    int alarm = 0;
    for (icalcomponent* a = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
      icalproperty* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
      if (p == nullptr) {
        report(name, "an alarm without a TRIGGER was dropped");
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

  // The occurrence times of an event, within the years of the diary as far
  // as they can be told apart before conversion; outside notes those left out.
  std::vector<icaltimetype> occurrences(icalcomponent* calendar, icalcomponent* event,
                                        icaltimetype start, const std::string& name,
                                        bool& outside) {
    std::vector<icaltimetype> times;
    icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    const bool is_override =
        icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
    if (rrule == nullptr || is_override) {
      times.push_back(start);
    } else {
      if (icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY) != nullptr) {
        report(name, "only the first of its RRULEs was expanded");
      }
      const icalrecurrencetype rule = icalproperty_get_rrule(rrule);
      icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
      if (it == nullptr) {
        report(name, "its RRULE cannot be expanded; only the first occurrence was taken");
        times.push_back(start);
      } else {
        if (start.year < first_year() && rule.count == 0) {
          // Straight to the diary's first year, where the rule allows it.
          icaltimetype first = icaltime_null_time();
          first.year = first_year();
          first.month = 1;
          first.day = 1;
          first.is_date = start.is_date;
          first.zone = start.zone;
          if (icalrecur_iterator_set_start(it, first) != 0) outside = true;
        }
        std::size_t steps = 0;
        for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
             t = icalrecur_iterator_next(it)) {
          if (++steps > kMaxInstancesPerEvent) {
            report(name, "more than " + std::to_string(kMaxInstancesPerEvent) +
                             " occurrences to expand; the rest were left out");
            break;
          }
          if (++instances_ > kMaxInstances) {
            report(name, "the calendar has more than " + std::to_string(kMaxInstances) +
                             " occurrences to expand; the rest of this event's were left out");
            break;
          }
          const LocalTime l = clock_.local(t);
          if (l.year > last_year()) {
            outside = true;
            break;
          }
          times.push_back(t);
        }
        icalrecur_iterator_free(it);
      }
    }
    if (!is_override) {
      for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
           p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype r = icalproperty_get_rdate(p);
        icaltimetype t = icaltime_is_null_time(r.time) ? r.period.start : r.time;
        if (icaltime_is_null_time(t)) continue;
        if (!t.is_date && !icaltime_is_utc(t)) {
          if (icaltimezone* z = zone_of(p, calendar)) t.zone = z;
        }
        times.push_back(t);
      }
      std::vector<icaltimetype> excluded;
      for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
           p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        excluded.push_back(icalproperty_get_datetime_with_component(p, event));
      }
      auto it = overrides_.find(uid_of(event));
      if (it != overrides_.end())
        excluded.insert(excluded.end(), it->second.begin(), it->second.end());
      std::erase_if(times, [&](const icaltimetype& t) {
        return std::any_of(excluded.begin(), excluded.end(), [&](const icaltimetype& x) {
          return t.is_date || x.is_date ? icaltime_compare_date_only(t, x) == 0
                                        : icaltime_compare(t, x) == 0;
        });
      });
    }
    return times;
  }

  bool import_event(icalcomponent* calendar, icalcomponent* event) {
    const std::string summary = summary_of(event);
    const std::string uid = uid_of(event);
    const std::string name = !summary.empty() ? summary
                             : !uid.empty()   ? "UID " + uid
                                              : "event " + std::to_string(result_.events);
    const icaltimetype start = icalcomponent_get_dtstart(event);
    if (icaltime_is_null_time(start)) {
      const std::string why = errors_in(event);
      return fail("event \"" + name + "\" has no DTSTART" + (why.empty() ? "" : " (" + why + ")"));
    }
    if (!is_valid({start.year, start.month, start.day, start.hour, start.minute, start.second})) {
      return fail("event \"" + name + "\" has a DTSTART that is no valid date and time (" +
                  icaltime_as_ical_string(start) + ")");
    }
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    icalparameter* tzid = icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
    if (tzid != nullptr && start.zone == nullptr && !start.is_date) {
      report(name, std::string("time zone \"") + icalparameter_get_tzid(tzid) +
                       "\" is unknown; its times were taken as local time");
    }
    EventText text = text_of(summary);
    if (text.replaced != 0) {
      report(name, std::to_string(text.replaced) +
                       " character(s) that code page 437 lacks were replaced by \"?\"");
    }
    if (text.cut) report(name, "the text was cut to 64 bytes");
    const int alarm = alarm_of(event, name);
    if (text.cut && alarm == 0) text.bytes = trim_cut_text(std::move(text.bytes));

    bool outside = false;
    bool invalid = false;
    bool cut_join = false;
    int no_twin = 0;  // a year of an occurrence without its twin
    std::set<std::string> joined;
    const bool recurring = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    for (const icaltimetype& t : occurrences(calendar, event, start, name, outside)) {
      const LocalTime l = clock_.local(t);
      if (!is_valid(l)) {
        invalid = true;
        continue;
      }
      if (l.year < first_year() || l.year > last_year()) {
        outside = true;
        continue;
      }
      if (!has_twin(l.year - options_.shift_years, options_.shift_years)) {
        no_twin = l.year;
        continue;
      }
      Entry e;
      e.year = l.year - first_year();
      e.month = l.month - 1;
      e.day = l.day - 1;
      e.hour = l.hour;
      e.minute = l.minute < 30 ? 0 : 30;
      if (e.minute != l.minute || l.second != 0) ++result_.moved;
      e.alarm = alarm;
      e.text = text.bytes;
      TimeTable::Added added;
      if (!table_.add(e, added)) {
        return fail("the calendar's entries need more than " + std::to_string(kMaxDiaryBlock) +
                    " bytes, the most one diary holds");
      }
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
                       (recurring ? "its occurrences of that year were" : "it was") + " left out");
    }
    if (outside) {
      const bool rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                        icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
      if (rule) {
        report(name, "occurrences outside the diary's years " + years_text() + " were left out");
      } else {
        const LocalTime l = clock_.local(start);
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d", l.year, l.month, l.day);
        report(name, std::string("dated ") + when + ", outside the diary's years " + years_text() +
                         "; left out");
      }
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
  std::map<std::string, std::vector<icaltimetype>> overrides_;
  std::size_t instances_ = 0;
};

}  // namespace

ImportResult import_calendar(std::string_view text, const ImportOptions& options) {
  prepare_libical();
  ImportResult result;
  if (text.size() > kMaxCalendarSize) {
    result.error = "the calendar has more than " + std::to_string(kMaxCalendarSize) +
                   " bytes, the most that is read (a diary holds at most " +
                   std::to_string(kMaxDiaryBlock) + " bytes of entries)";
    return result;
  }
  if (text.find('\0') != std::string_view::npos) {
    result.error = "not an iCalendar file: it holds a zero byte";
    return result;
  }
  if (!starts_like_icalendar(text)) {
    result.error = "not an iCalendar file: it does not begin with BEGIN:VCALENDAR";
    return result;
  }
  icaltimezone* local = nullptr;
  if (!options.zone.empty()) {
    local = zone_named(options.zone);
    if (local == nullptr) {
      result.error = "unknown time zone \"" + options.zone + "\"";
      return result;
    }
  }
  const std::string copy(text);
  Component root(icalparser_parse_string(copy.c_str()));
  if (!root) {
    result.error = "the calendar is cut short: BEGIN:VCALENDAR has no END:VCALENDAR";
    return result;
  }
  if (const std::string why = year_shift_refusal(options.shift_years); !why.empty()) {
    result.error = why;
    return result;
  }
  Importer importer(local, options, result);
  if (!importer.run(root.get())) {
    result.block.clear();
    result.reports.clear();
    result.occurrences.clear();
    result.entries = 0;
  }
  return result;
}

}  // namespace kesto::ical
