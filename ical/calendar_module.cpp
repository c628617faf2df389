#include "ical/calendar_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ical/command_util.h"

namespace kesto::ical {
namespace {

// Where the module is: beside the program in a build tree, else where the
// install puts it, relative to the installed program (so that an install
// under another prefix finds it too).
std::string module_path() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(KESTO_CALENDAR_MODULE_DIR) / kCalendarModuleFile;
  const std::filesystem::path beside = self.parent_path() / kCalendarModuleFile;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return (self.parent_path() / KESTO_CALENDAR_MODULE_DIR / kCalendarModuleFile).lexically_normal();
}

const CalendarModule* open_module(std::string& error) {
  const std::string path = module_path();
  // Never closed: the module's libraries stay for the process's life.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : path + ": cannot be opened";
    return nullptr;
  }
  const auto* table = static_cast<const CalendarModule*>(::dlsym(handle, kCalendarTableSymbol));
  if (table == nullptr) {
    error = path + ": not kesto-ical's calendar module (it has no " + kCalendarTableSymbol + ")";
    return nullptr;
  }
  if (table->interface != kCalendarInterface || std::string(table->version) != KESTO_VERSION) {
    error = path + ": the calendar module of another build (version " + table->version +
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
