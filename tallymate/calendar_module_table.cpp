// The table that tallymate-calendar.so gives tallymate (calendar_module.h):
// the only name the module exports.
#include "tallymate/calendar_commands.h"
#include "tallymate/calendar_module.h"

extern "C" __attribute__((visibility("default")))
const kesto::tallymate::CalendarModule kesto_tallymate_calendar = {
    kesto::tallymate::kCalendarInterface,    KESTO_VERSION,
    &kesto::tallymate::command_diary_export, &kesto::tallymate::command_diary_import,
    &kesto::tallymate::command_diary_sync,
};
