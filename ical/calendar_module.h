// kesto-ical's commands that read iCalendar (import and sync) and the
// time zones of an export with --tz live in a module of their own,
// kesto-ical-calendar.so, opened only for them: it links libical, which
// loads ICU (three libraries, 30 MB), and an export in floating time,
// --help and --version do not pay for that at their start. The module and
// the program come from one build; this is the table between them. It
// holds C types alone: the module is a whole kesto-ical of its own.
#pragma once

namespace kesto::ical {

// Raised whenever the table changes.
inline constexpr int kCalendarInterface = 1;
inline constexpr const char* kCalendarModuleFile = "kesto-ical-calendar.so";
// The table's name in the module (extern "C").
inline constexpr const char* kCalendarTableSymbol = "kesto_ical_calendar";

struct CalendarModule {
  int interface;        // kCalendarInterface
  const char* version;  // the version of the module's build
  // run_converter (converter.h) of the command line, with the commands
  // that need libical: the program's exit status. Nothing is thrown out.
  int (*run)(int argc, char** argv) noexcept;
};

// The module beside the program (a build tree), else in the package's
// library directory, found from the program's own place: opened at the
// first call, kept for the rest of the process. nullptr when it cannot be
// opened or is of another build, said on the standard error output.
const CalendarModule* calendar_module();

}  // namespace kesto::ical
