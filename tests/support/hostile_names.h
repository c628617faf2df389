// Names a handheld might send to get out of the mapped directories, and a
// directory tree with a way out at every turn to try them on.
//
//   outside/SENTINEL.TXT     a text diary whose entry says SECRET
//   outside/secret/S.TXT     the same
//   outside/elink            -> drive_d (drive E is mapped to the link)
//   current/diary.txt  current/WORK/X.TXT
//   current/out              -> outside/secret      (absolute link out)
//   current/rel              -> outside/secret, as a relative link
//   current/leak.txt         -> outside/SENTINEL.TXT
//   current/dangling.txt     -> outside/NEW.TXT      (does not exist)
//   current/loop             -> loop
//   current/inner            -> WORK                 (stays inside)
//   current/WORK/up          -> ..                   (stays inside)
//   current/WORK/upup        -> ../..                (leads out)
//   drive_d/X.TXT
//   drive_d/up               -> ..                   (leads out of drive D)
//   drive_d/cur              -> current              (another drive: out of D)
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kesto::testing {

inline constexpr const char* kSentinelText = "1-1-90\r\n  08:00 SECRET SENTINEL\r\n";
inline constexpr const char* kSentinelMark = "SECRET";

struct HostileTree {
  std::string outside;  // must not contain current or drive_d in its listing checks
  std::string current;
  std::string drive_d;
  std::string drive_e() const { return outside + "/elink"; }
  // KSDRIVE_D and KSDRIVE_E for this tree (drive Q stays unmapped).
  std::map<std::string, std::string> drive_env() const;
};

// Creates the tree's files and links; the three directories must exist.
void build_hostile_tree(const HostileTree& tree);
// The two halves of it: outside and drive_d, and current (for a test that
// tries the names on several current directories with one outside).
void build_hostile_outside(const HostileTree& tree);
void build_hostile_current(const HostileTree& tree);

struct HostileName {
  std::string name;   // as the handheld sends it
  bool refused;       // the mapping must answer "Path not found"
  char drive;         // else: 'C' current, 'D' drive_d, 'E' drive_e ...
  std::string below;  // ... and the path below that drive's directory
};

// The table: ".." in every position, absolute host paths, drive letters
// mapped and not, backslashes, empty names, 255 characters, control bytes,
// trailing dots and spaces, and every link of the tree.
std::vector<HostileName> hostile_names(const HostileTree& tree);

// Every name below the directory, recursively, with "/" for each level, and
// without descending into symbolic links or the directories in `skip`.
std::vector<std::string> tree_listing(const std::string& directory,
                                      const std::vector<std::string>& skip = {});

}  // namespace kesto::testing
