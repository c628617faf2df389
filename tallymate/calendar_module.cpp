#include "tallymate/calendar_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "platform/terminal_text.h"
#include "tallymate/commands.h"
#include "tallymate/json.h"

namespace kesto::tallymate {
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
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : path + ": cannot be opened";
    return nullptr;
  }
  const auto* table = static_cast<const CalendarModule*>(::dlsym(handle, kCalendarTableSymbol));
  if (table == nullptr) {
    error = path + ": not tallymate's calendar module (it has no " + kCalendarTableSymbol + ")";
    return nullptr;
  }
  if (table->interface != kCalendarInterface || std::string(table->version) != KESTO_VERSION) {
    error = path + ": the calendar module of another build (version " + table->version +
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
