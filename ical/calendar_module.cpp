#include "ical/calendar_module.h"

#include <dlfcn.h>

#include <string>

#include "ical/command_util.h"
#include "platform/program_module.h"

namespace kesto::ical {
namespace {

const CalendarModule* open_module(std::string& error) {
  // Lazily bound: an import calls a small part of ICU and the C++ library.
  const ProgramModule opened =
      open_program_module(kCalendarModuleFile, KESTO_CALENDAR_MODULE_DIR, kCalendarTableSymbol,
                          "kesto-ical's calendar module", RTLD_LAZY | RTLD_LOCAL);
  const auto* table = static_cast<const CalendarModule*>(opened.table);
  if (table == nullptr) {
    error = opened.error;
    return nullptr;
  }
  if (table->interface != kCalendarInterface || std::string(table->version) != KESTO_VERSION) {
    error = opened.path + ": the calendar module of another build (version " + table->version +
            ", kesto-ical " + KESTO_VERSION + ")";
    return nullptr;
  }
  return table;
}

}  // namespace

const CalendarModule* calendar_module() {
  static std::string failure;
  static const CalendarModule* const module = open_module(failure);
  if (module == nullptr) say("the calendar module cannot be loaded: " + failure);
  return module;
}

}  // namespace kesto::ical
