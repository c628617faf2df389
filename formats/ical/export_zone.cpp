// The zone of an export, from libical's built-in zones.
#include "formats/ical/ical_bridge.h"
#include "formats/ical/libical_util.h"

namespace kesto::ical {
namespace {

// A parameter value as libical writes it: quoted when it holds ";", ":" or ",".
std::string parameter_value(const std::string& value) {
  return value.find_first_of(";:,") == std::string::npos ? value : "\"" + value + "\"";
}

}  // namespace

ExportZone export_zone(const std::string& name) {
  ExportZone z;
  if (name.empty()) return z;
  icaltimezone* zone = zone_named(name);
  if (zone == nullptr) {
    z.error = "unknown time zone \"" + name + "\"";
    return z;
  }
  // UTC needs no VTIMEZONE: its times are written with a Z.
  if (zone == icaltimezone_get_utc_timezone()) {
    z.utc = true;
    return z;
  }
  icalcomponent* vtimezone = icaltimezone_get_component(zone);
  if (vtimezone == nullptr) {
    z.error = "no VTIMEZONE for the time zone \"" + name + "\"";
    return z;
  }
  char* text = icalcomponent_as_ical_string_r(vtimezone);
  z.vtimezone = text;
  icalmemory_free_buffer(text);
  z.tzid = parameter_value(icaltimezone_get_tzid(zone));
  return z;
}

ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options) {
  return export_calendar(block, options, export_zone(options.zone));
}

}  // namespace kesto::ical
