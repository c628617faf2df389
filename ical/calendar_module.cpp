#include "ical/calendar_module.h"

#include <dlfcn.h>

#include <string>

#include "ical/command_util.h"
#include "platform/program_module.h"

namespace kesto::ical {
namespace {

const CalendarModule* open_module(std::string& error) {
  // Lazily bound: an import calls a small part of ICU and the C++ library.
  return open_module_table<CalendarModule>(kCalendarModuleFile, KESTO_CALENDAR_MODULE_DIR,
                                           kCalendarTableSymbol, "kesto-ical's calendar module",
                                           RTLD_LAZY | RTLD_LOCAL, kCalendarInterface,
                                           KESTO_VERSION, "kesto-ical", error);
}

}  // namespace

const CalendarModule* calendar_module() {
  static std::string failure;
  static const CalendarModule* const module = open_module(failure);
  if (module == nullptr) say("the calendar module cannot be loaded: " + failure);
  return module;
}

}  // namespace kesto::ical
