// tallymate's calendar commands (diary export, import and sync) live in a
// module of their own, tallymate-calendar.so, which only they open: it
// links libical, which loads ICU (three libraries, 30 MB), and no other
// command pays for that at its start. The module and the program come from
// one build; this is the table between them.
#pragma once

#include <functional>
#include <string>

#include "tallymate/calendar_commands.h"
#include "tallymate/client.h"

namespace kesto::tallymate {

// Raised whenever the table changes.
inline constexpr int kCalendarInterface = 1;
inline constexpr const char* kCalendarModuleFile = "tallymate-calendar.so";
// The table's name in the module (extern "C").
inline constexpr const char* kCalendarTableSymbol = "kesto_tallymate_calendar";

// The commands of calendar_commands.h, as the module gives them.
struct CalendarModule {
  int interface;        // kCalendarInterface
  const char* version;  // the version of the module's build
  int (*diary_export)(const ClientOptions& options, const std::string& file,
                      const std::string& zone);
  int (*diary_import)(const ClientOptions& options, const std::string& file,
                      const std::string& zone);
  int (*diary_sync)(const ClientOptions& options, const DiarySync& sync);
};

// The module beside the program (a build tree), else in the package's
// library directory, found from the program's own place: opened at the
// first call, kept for the rest of the process. nullptr with the reason in
// error when it cannot be opened, or is of another build.
const CalendarModule* calendar_module(std::string& error);

// Runs call on the module; when it cannot be had, says why on standard
// error (and as the command's JSON object with --json) and returns
// EXIT_BAD_INPUT.
int run_calendar_command(const ClientOptions& options, const char* command,
                         const std::function<int(const CalendarModule&)>& call);

}  // namespace kesto::tallymate
