// A module of the program's own build: a shared library opened on demand,
// so that the libraries it needs load only for the commands that use it.
#pragma once

#include <string>

namespace kesto {

// Where the module file lies: beside the running program (a build tree),
// else in installed_dir taken relative to the program's directory (an
// install, under whatever prefix), else installed_dir itself when the
// program's place cannot be read.
std::string program_module_path(const char* file, const char* installed_dir);

// A module opened: what it exports as the symbol asked for, and its path;
// table nullptr and error set (the path and why) when the file cannot be
// opened or is not the module it is said to be (it has no such symbol).
struct ProgramModule {
  const void* table = nullptr;
  std::string path;
  std::string error;
};

// Opens the module file of program_module_path with the dlopen flags; what
// names the module in an error ("tallymate's calendar module"). The module
// is never closed: its libraries stay for the process's life.
ProgramModule open_program_module(const char* file, const char* installed_dir, const char* symbol,
                                  const char* what, int dlopen_flags);

// The table of a module of this very build: opened as open_program_module
// does, and refused (nullptr, error set) unless its interface and version
// are the program's own. Table has `int interface` and `const char* version`;
// program names the program in the error ("tallymate").
template <class Table>
const Table* open_module_table(const char* file, const char* installed_dir, const char* symbol,
                               const char* what, int dlopen_flags, int interface,
                               const char* version, const char* program, std::string& error) {
  const ProgramModule opened = open_program_module(file, installed_dir, symbol, what, dlopen_flags);
  const auto* table = static_cast<const Table*>(opened.table);
  if (table == nullptr) {
    error = opened.error;
    return nullptr;
  }
  if (table->interface != interface || std::string(table->version) != version) {
    error = opened.path + ": " + what + " of another build (version " + table->version + ", " +
            program + " " + version + ")";
    return nullptr;
  }
  return table;
}

}  // namespace kesto
