// Export: entry blocks to iCalendar.
#include <cstdio>
#include <ctime>
#include <map>

#include "entry/calendar.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"
#include "formats/ical/year_shift.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

constexpr const char* kProductId = "-//KESTO//kesto-ical//EN";
constexpr const char* kUidDomain = "kesto.invalid";
constexpr int kEntryMinutes = 30;

// 64-bit FNV-1a over the entry's key and text: the same entry, the same UID.
std::uint64_t fingerprint(const Entry& e) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (int field : {e.year, e.month, e.day, e.hour, e.minute})
    mix(static_cast<unsigned char>(field));
  for (char c : e.text) mix(static_cast<unsigned char>(c));
  return h;
}

// "1987-03-12 09:00 Staff meeting": how an entry is named in a report.
std::string entry_name(const Entry& e, const std::string& utf8_text) {
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d ", full_year(e.year), e.month + 1,
                e.day + 1, e.hour, e.minute);
  return when + utf8_text;
}

// The text in UTF-8; control characters, which an iCalendar text cannot
// hold, become "?".
std::string summary_of(const Entry& e, std::size_t& replaced) {
  std::string text = e.text;
  replaced = 0;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
      ++replaced;
    }
  }
  return cp437_to_utf8(text);
}

icalcomponent* alarm_of(int alarm, const std::string& summary) {
  icalcomponent* valarm = icalcomponent_new_valarm();
  icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  icaltriggertype trigger{};
  trigger.time = icaltime_null_time();
  // Alarm 1 is at the entry's time, alarm n + 1 n minutes before it.
  trigger.duration = icaldurationtype_from_int(-(alarm - 1) * 60);
  icalcomponent_add_property(valarm, icalproperty_new_trigger(trigger));
  icalcomponent_add_property(valarm, icalproperty_new_description(summary.c_str()));
  return valarm;
}

}  // namespace

ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options) {
  prepare_libical();
  ExportResult result;
  if (const std::string why = year_shift_refusal(options.shift_years); !why.empty()) {
    result.error = why;
    return result;
  }
  icaltimezone* zone = nullptr;
  if (!options.zone.empty()) {
    zone = zone_named(options.zone);
    if (zone == nullptr) {
      result.error = "unknown time zone \"" + options.zone + "\"";
      return result;
    }
  }
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_property(calendar.get(), icalproperty_new_calscale("GREGORIAN"));
  // UTC needs no VTIMEZONE: its times are written with a Z.
  const bool utc = zone == icaltimezone_get_utc_timezone();
  if (zone != nullptr && !utc) {
    icalcomponent* vtimezone = icaltimezone_get_component(zone);
    if (vtimezone == nullptr) {
      result.error = "no VTIMEZONE for the time zone \"" + options.zone + "\"";
      return result;
    }
    icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(vtimezone));
  }
  const icaltimetype stamp = icaltime_from_timet_with_zone(static_cast<time_t>(options.stamp), 0,
                                                           icaltimezone_get_utc_timezone());

  std::map<std::uint64_t, int> seen;  // entries with the same key and text
  for (const Entry& e : read_entries(block)) {
    std::size_t replaced = 0;
    const std::string summary = summary_of(e, replaced);
    const std::string name = entry_name(e, summary);
    if (!valid_date(e.year, e.month, e.day) || e.hour > 23 || e.minute > 59) {
      result.reports.push_back({name, "date or time outside the diary's range; left out"});
      continue;
    }
    if (!has_twin(1900 + e.year, options.shift_years)) {
      result.reports.push_back(
          {name, "the year " + std::to_string(1900 + e.year) + " has no twin " +
                     std::to_string(options.shift_years) +
                     " years away within 1901-2099 (there 1900 and 2100 are no leap years); left "
                     "out"});
      continue;
    }
    if (replaced != 0) {
      result.reports.push_back(
          {name, std::to_string(replaced) + " control character(s) written as \"?\""});
    }
    int alarm = e.alarm;
    if (alarm > 60) {
      result.reports.push_back({name, "alarm value " + std::to_string(alarm) +
                                          " is more than 59 minutes early; alarm left out"});
      alarm = 0;
    }
    const std::uint64_t h = fingerprint(e);
    char uid[64];
    const int n = ++seen[h];
    if (n == 1) {
      std::snprintf(uid, sizeof uid, "%016llx@%s", static_cast<unsigned long long>(h), kUidDomain);
    } else {
      std::snprintf(uid, sizeof uid, "%016llx-%d@%s", static_cast<unsigned long long>(h), n,
                    kUidDomain);
    }

    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_add_property(event, icalproperty_new_uid(uid));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
    icaltimetype start = icaltime_null_time();
    start.year = full_year(e.year) + options.shift_years;
    start.month = e.month + 1;
    start.day = e.day + 1;
    start.hour = e.hour;
    start.minute = e.minute;
    if (utc) start.zone = zone;
    icalproperty* dtstart = icalproperty_new_dtstart(start);
    if (zone != nullptr && !utc) {
      icalproperty_add_parameter(dtstart, icalparameter_new_tzid(icaltimezone_get_tzid(zone)));
    }
    icalcomponent_add_property(event, dtstart);
    icalcomponent_add_property(
        event, icalproperty_new_duration(icaldurationtype_from_int(kEntryMinutes * 60)));
    icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
    if (alarm != 0) icalcomponent_add_component(event, alarm_of(alarm, summary));
    icalcomponent_add_component(calendar.get(), event);
    ++result.events;
  }
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  result.calendar = text;
  icalmemory_free_buffer(text);
  return result;
}

}  // namespace kesto::ical
