// kesto-ical: PC diary files of either kind to and from iCalendar.
#pragma once

#include <string>

#include "formats/ical/ical_bridge.h"
#include "ical/command_util.h"

namespace kesto::ical {

inline constexpr int kExitOk = 0;
inline constexpr int kExitReported = 1;  // some events or entries were not kept whole
inline constexpr int kExitFailed = 2;    // bad usage, or input that cannot be read

// What needs libical: import, sync (calendar_commands.h) and the zone of
// an export with --tz (export_zone of ical_bridge.h).
struct CalendarCommands {
  int (*import)(const CommandOptions& options);
  int (*sync)(const CommandOptions& options);
  ExportZone (*export_zone)(const std::string& name);
};

// Runs kesto-ical's command line. Without calendar (the program itself), a
// command that needs libical is handed whole, as argc and argv, to the
// calendar module (calendar_module.h), which runs it here with its own.
int run_converter(int argc, char** argv, const CalendarCommands* calendar = nullptr);

}  // namespace kesto::ical
