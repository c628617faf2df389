/*
 * Finds a shared library from the running executable's location, loads it and looks up one symbol;
 * failures come back as text in the result, not as exceptions.
 */
#include "platform/program_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace kesto {

std::string program_module_path(const char* file, const char* installed_dir) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(installed_dir) / file;
  const std::filesystem::path beside = self.parent_path() / file;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  // With the program in /opt/bin and installed_dir "../lib", this gives /opt/lib/file; the ".." is
  // folded textually, without checking that the file exists.
  return (self.parent_path() / installed_dir / file).lexically_normal();
}

ProgramModule open_program_module(const char* file, const char* installed_dir, const char* symbol,
                                  const char* what, int dlopen_flags) {
  ProgramModule module;
  module.path = program_module_path(file, installed_dir);
  void* handle = ::dlopen(module.path.c_str(), dlopen_flags);
  if (handle == nullptr) {
    // Read once into a variable, since dlerror clears its message when called.
    const char* why = ::dlerror();
    module.error = why ? why : module.path + ": cannot be opened";
    return module;
  }
  // The table points into the loaded library, so the handle must stay open.
  module.table = ::dlsym(handle, symbol);
  if (module.table == nullptr) {
    module.error = module.path + ": not " + what + " (it has no " + symbol + ")";
  }
  return module;
}

}  // namespace kesto
