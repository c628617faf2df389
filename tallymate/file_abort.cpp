#include "tallymate/file_abort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "link/protocol.h"
#include "platform/dos_names.h"

namespace kesto::tallymate {
namespace {

// What the request could not do with the file, for its abort code.
std::string what_failed(std::int16_t code, const PcFileUse& use) {
  switch (code) {
    case ABORT_FILE_CANNOT_OPEN:
      return "cannot be opened for reading";
    case ABORT_FILE_FAILED:
      if (use.read && use.written) return "cannot be read or written";
      return use.written ? "cannot be written" : "cannot be read";
    case ABORT_DISK_FULL:
      return "cannot be written: the disk is full";
    default:
      return "";
  }
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The cause that a look from outside can see, as the server would meet it:
// the name resolved as the server resolves it (drives of KSDRIVE_X, which it
// has from our environment, and the case of names), then the file and its
// directory. "" when the look finds nothing wrong.
std::string cause_seen(std::int16_t code, const PcFileUse& use, const std::string& directory) {
  const ResolvedName resolved = resolve_dos_name(
      use.name.c_str(),
      [](const char* variable) -> std::optional<std::string> {
        const char* value = std::getenv(variable);
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      directory);
  if (resolved.dos_error != 0) return "a directory on its way does not exist";
  struct stat info;
  if (stat(resolved.path.c_str(), &info) != 0) {
    if (errno == ENOENT && code == ABORT_FILE_CANNOT_OPEN) return "there is no such file";
    if (errno == EACCES) return "permission denied";
  } else if (S_ISDIR(info.st_mode)) {
    return "it is a directory";
  } else if (use.read && access(resolved.path.c_str(), use.sidekick ? R_OK | W_OK : R_OK) != 0) {
    return "permission denied";
  }
  // The file is replaced by a new one beside it: its directory must take one.
  if (use.written && code == ABORT_FILE_FAILED &&
      access(directory_of(resolved.path).c_str(), W_OK | X_OK) != 0) {
    return "its directory cannot be written";
  }
  return "";
}

}  // namespace

std::string explain_file_abort(std::int16_t code, const PcFileUse& use,
                               const std::string& directory, const std::string& console_line) {
  const std::string what = what_failed(code, use);
  if (what.empty() || use.name.empty()) return "";
  std::string sentence = "the PC file " + use.name + ", in the server's directory" +
                         (directory.empty() ? "" : " " + directory) + ", " + what;
  const bool look = !directory.empty() && code != ABORT_DISK_FULL;
  if (const std::string seen = look ? cause_seen(code, use, directory) : ""; !seen.empty()) {
    sentence += ": " + seen;
  }
  if (!console_line.empty()) sentence += "; the server says \"" + console_line + "\"";
  return sentence;
}

}  // namespace kesto::tallymate
