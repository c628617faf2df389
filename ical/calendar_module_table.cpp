// The table that kesto-ical-calendar.so gives kesto-ical (calendar_module.h):
// the only name the module exports.
#include "ical/calendar_commands.h"
#include "ical/calendar_module.h"
#include "ical/converter.h"

namespace {

int run(int argc, char** argv) noexcept {
  static constexpr kesto::ical::CalendarCommands commands{
      &kesto::ical::run_import, &kesto::ical::run_sync, &kesto::ical::export_zone};
  return kesto::ical::run_converter(argc, argv, &commands);
}

}  // namespace

extern "C" __attribute__((visibility("default")))
const kesto::ical::CalendarModule kesto_ical_calendar = {kesto::ical::kCalendarInterface,
                                                         KESTO_VERSION, &run};
