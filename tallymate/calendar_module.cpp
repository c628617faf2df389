/*
 * Opens the calendar module at the first call, keeps the result for the process, success or
 * failure alike, and runs a caller's function on its table or turns the failure into a command's
 * error.
 */
#include "tallymate/calendar_module.h"

#include <dlfcn.h>

#include <iostream>

#include "platform/program_module.h"
#include "platform/terminal_text.h"
#include "tallymate/commands.h"
#include "tallymate/json.h"

namespace kesto::tallymate {
namespace {

const CalendarModule* open_module(std::string& error) {
  return open_module_table<CalendarModule>(kCalendarModuleFile, KESTO_CALENDAR_MODULE_DIR,
                                           kCalendarTableSymbol, "tallymate's calendar module",
                                           RTLD_NOW | RTLD_LOCAL, kCalendarInterface, KESTO_VERSION,
                                           "tallymate", error);
}

}  // namespace

const CalendarModule* calendar_module(std::string& error) {
  // Declared before module, whose initializer fills it. A failed opening is not tried again: later
  // callers get the same text, and on success error is left as it was.
  static std::string failure;
  static const CalendarModule* const module = open_module(failure);
  if (module == nullptr) error = failure;
  return module;
}

int run_calendar_command(const ClientOptions& options, const char* command,
                         const std::function<int(const CalendarModule&)>& call) {
  std::string error;
  if (const CalendarModule* module = calendar_module(error)) return call(*module);
  return fail_command(options, command, EXIT_BAD_INPUT,
                      "the calendar commands cannot be loaded: " + error);
}

}  // namespace kesto::tallymate
