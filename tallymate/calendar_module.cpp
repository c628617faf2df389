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
  const ProgramModule opened =
      open_program_module(kCalendarModuleFile, KESTO_CALENDAR_MODULE_DIR, kCalendarTableSymbol,
                          "tallymate's calendar module", RTLD_NOW | RTLD_LOCAL);
  const auto* table = static_cast<const CalendarModule*>(opened.table);
  if (table == nullptr) {
    error = opened.error;
    return nullptr;
  }
  if (table->interface != kCalendarInterface || std::string(table->version) != KESTO_VERSION) {
    error = opened.path + ": the calendar module of another build (version " + table->version +
            ", tallymate " + KESTO_VERSION + ")";
    return nullptr;
  }
  return table;
}

}  // namespace

const CalendarModule* calendar_module(std::string& error) {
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
