// DOS file names mapped to host paths.
//
// "\" and "/" both separate directories. A drive letter "X:" selects the
// directory of the environment variable KSDRIVE_X; a drive without one, and a
// name without a drive, stand for the current directory. Every name starts at
// its drive's directory, and ".." never climbs above it. Where a component
// does not exist with its exact name, an existing entry that matches it
// without regard to the case of ASCII letters is taken instead. Symbolic
// links in the drive's directory are followed only as far as they stay in it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/disk_calls.h"
#include "platform/unique_fd.h"

namespace kesto {

struct ResolvedName {
  std::string path;  // host path, valid when dos_error is 0
  // 3 "Path not found": a missing directory, ".." above the drive, no file
  // name, or a symbolic link that leads out of the drive's directory or into
  // a loop.
  int dos_error = 0;
};

// get_env looks up KSDRIVE_X; current_directory is the directory for names
// without a mapped drive.
ResolvedName resolve_dos_name(const char* dos_name,
                              const std::function<std::optional<std::string>(const char*)>& get_env,
                              const std::string& current_directory);

// A file's place: the directory that holds it, open (an O_PATH descriptor
// obtained beneath the drive's directory, see open_directory_beneath), and
// the file's name in it. Every later step on the file works relative to the
// directory, so that no rename or symbolic link put on the way afterwards
// can lead it elsewhere.
struct FilePlace {
  UniqueFd directory;
  std::string name;
  std::string path;  // the host path it was found at, for messages
};

struct ResolvedPlace {
  FilePlace place;    // valid when dos_error is 0
  int dos_error = 0;  // as ResolvedName's; or the DOS error of the directory's open
};

// What current_directory is: a directory given by its path; or the
// process's working directory (its getcwd, or "."), from which the
// directory of a name without a mapped drive is then opened without an
// open of the working directory by its path.
enum class CurrentDirectory { given, working };

// The place of the file that dos_name names, by the rules of
// resolve_dos_name. With follow_links, a name that is a symbolic link gives
// the place of the file at the end of its chain of links (the file that a
// read reaches and a replacement replaces); without, the link's own place.
// The directory is opened with openat2 beneath the drive's directory (no
// step of it may leave the drive, even when the tree changes meanwhile),
// through calls.
ResolvedPlace resolve_dos_place(
    const char* dos_name, const std::function<std::optional<std::string>(const char*)>& get_env,
    const std::string& current_directory, bool follow_links, DiskCalls& calls,
    CurrentDirectory current = CurrentDirectory::given);

// The file at the end of path's chain of symbolic links: path itself when it
// is no link; the end need not exist. A link's relative target counts from
// the link's directory. False (errno set) when a link cannot be read or the
// chain does not end within 40 links, as many as the kernel follows.
bool link_chain_end(const std::string& path, std::string& end);

}  // namespace kesto
