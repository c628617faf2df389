#include "platform/dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_errors.h"

namespace kesto {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::string join(const std::string& directory, std::string_view entry) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(entry);
  return path;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether `component` exists in `directory` with its exact name; plain
// tells that it is no symbolic link (the later looks at the file need not
// ask again).
bool exists_exactly(const std::string& directory, const std::string& component, bool& plain) {
  struct stat info;
  plain = false;
  if (lstat(join(directory, component).c_str(), &info) != 0) return false;
  plain = !S_ISLNK(info.st_mode);
  return true;
}

// The entry of `directory` equal to `component` regardless of ASCII case. Of
// several such entries the least in byte order is taken, so that the choice
// does not depend on the order in which the directory happens to list them.
std::optional<std::string> entry_ignoring_case(const std::string& directory,
                                               const std::string& component) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> match;
  while (const dirent* entry = readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (equal_ignoring_ascii_case(entry_name, component) && (!match || entry_name < *match)) {
      match = std::string(entry_name);
    }
  }
  closedir(listing);
  return match;
}

// Takes a leading "X:" off `name` and returns the directory that stands for
// the drive: KSDRIVE_X when it is set and not empty, else the current one.
std::string drive_directory(std::string_view& name,
                            const std::function<std::optional<std::string>(const char*)>& get_env,
                            const std::string& current_directory) {
  std::string directory = current_directory.empty() ? "." : current_directory;
  if (name.size() >= 2 && is_ascii_letter(static_cast<std::uint8_t>(name[0])) && name[1] == ':') {
    const std::string variable = std::string("KSDRIVE_") + ascii_upper(name[0]);
    const std::optional<std::string> mapped = get_env(variable.c_str());
    if (mapped && !mapped->empty()) directory = *mapped;
    name.remove_prefix(2);
  }
  return directory;
}

std::vector<std::string> split_components(std::string_view name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (end > start) components.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

ResolvedName not_found() {
  return ResolvedName{"", kDosPathNotFound};
}

// The path with every symbolic link, "." and ".." taken out; nullopt when it
// does not lead to an existing entry.
std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// The real paths that one resolution asks for, each looked up once: the
// drive's directory may be asked for three times, and the directory of a
// file is mostly the drive's own (realpath reads every component of a
// path). A file in the drive's own directory asks for none.
class RealPaths {
 public:
  const std::optional<std::string>& of(const std::string& path) {
    for (const auto& [asked, real] : known_) {
      if (asked == path) return real;
    }
    known_.emplace_back(path, real_path(path));
    return known_.back().second;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> known_;
};

bool lies_within(const std::string& real, const std::string& real_root) {
  if (real_root == "/") return true;
  return real.size() >= real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
         (real.size() == real_root.size() || real[real_root.size()] == '/');
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The names are resolved component by component below the drive's directory,
// but an entry on the way may be a symbolic link that leads elsewhere: the
// file the path reaches on disk must lie within the drive's directory too.
// An existing path is followed to its end; a new file, and the missing end of
// a chain of links (where a create would put the file), are judged by the
// directory it would be created in. A chain that never ends is refused.
// An entry that is no symbolic link (plain: already seen to be none) lies
// where its directory lies.
bool stays_on_drive(const std::string& path, const std::string& parent, const std::string& root,
                    bool plain, RealPaths& real_paths) {
  // A plain entry of the drive's own directory lies in it by its name alone.
  if (plain && parent == root) return true;
  const std::optional<std::string> real_root = real_paths.of(root);
  if (!real_root) return false;
  struct stat info;
  if (plain || lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    const std::optional<std::string> real_parent = real_paths.of(parent);
    return real_parent && lies_within(*real_parent, *real_root);
  }
  if (const std::optional<std::string> real = real_path(path)) {
    return lies_within(*real, *real_root);
  }
  std::string end;
  if (!link_chain_end(path, end)) return false;
  const std::optional<std::string> real_parent = real_paths.of(parent_of(end));
  return real_parent && lies_within(*real_parent, *real_root);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory's path below the drive's, from their real paths (no link in
// either): "." for the drive's own. nullopt when it lies elsewhere.
std::optional<std::string> path_below(const std::string& directory, const std::string& root,
                                      RealPaths& real_paths) {
  if (directory == root) return std::string(".");
  const std::optional<std::string> real = real_paths.of(directory);
  const std::optional<std::string> real_root = real_paths.of(root);
  if (!real || !real_root || !lies_within(*real, *real_root)) return std::nullopt;
  if (real->size() == real_root->size()) return std::string(".");
  const std::size_t skip = *real_root == "/" ? 1 : real_root->size() + 1;
  return real->substr(skip);
}

// As resolve_dos_name; plain tells that the file was found and is no
// symbolic link.
ResolvedName resolve_name(const char* dos_name,
                          const std::function<std::optional<std::string>(const char*)>& get_env,
                          const std::string& current_directory, RealPaths& real_paths, bool& plain);

}  // namespace

bool link_chain_end(const std::string& path, std::string& end) {
  constexpr int kMaxLinkHops = 40;
  end = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat info;
    if (lstat(end.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = readlink(end.c_str(), link, sizeof link);
    if (n <= 0) {
      if (n == 0) errno = ENOENT;  // no link names nothing
      return false;
    }
    if (n == static_cast<ssize_t>(sizeof link)) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string next(link, static_cast<std::size_t>(n));
    end = next.front() == '/' ? next : parent_of(end) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

ResolvedPlace resolve_dos_place(
    const char* dos_name, const std::function<std::optional<std::string>(const char*)>& get_env,
    const std::string& current_directory, bool follow_links, DiskCalls& calls,
    CurrentDirectory current) {
  ResolvedPlace resolved;
  RealPaths real_paths;
  bool plain = false;
  const ResolvedName named = resolve_name(dos_name, get_env, current_directory, real_paths, plain);
  if (named.dos_error != 0) {
    resolved.dos_error = named.dos_error;
    return resolved;
  }
  // A file that is no link is the end of its own chain.
  std::string file = named.path;
  if (follow_links && !plain && !link_chain_end(named.path, file)) {
    resolved.dos_error = kDosPathNotFound;
    return resolved;
  }
  std::string_view rest = dos_name;
  const std::string root = drive_directory(rest, get_env, current_directory);
  const std::optional<std::string> below = path_below(parent_of(file), root, real_paths);
  // The working directory is there to start from without an open of its own.
  const bool at_working = current == CurrentDirectory::working && root == current_directory;
  const UniqueFd root_fd(at_working ? -1 : ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!below || (!at_working && !root_fd.valid())) {
    resolved.dos_error = kDosPathNotFound;
    return resolved;
  }
  resolved.place.directory.reset(
      open_directory_beneath(calls, at_working ? AT_FDCWD : root_fd.get(), below->c_str()));
  if (!resolved.place.directory.valid()) {
    // A path that a concurrent change made lead outside the drive, or
    // nowhere, is not found, as the name's own check would have said.
    resolved.dos_error = dos_error_from_errno(errno, ErrnoContext::directory);
    return resolved;
  }
  resolved.place.name = base_name(file);
  resolved.place.path = file;
  return resolved;
}

ResolvedName resolve_dos_name(const char* dos_name,
                              const std::function<std::optional<std::string>(const char*)>& get_env,
                              const std::string& current_directory) {
  RealPaths real_paths;
  bool plain = false;
  return resolve_name(dos_name, get_env, current_directory, real_paths, plain);
}

namespace {

ResolvedName resolve_name(const char* dos_name,
                          const std::function<std::optional<std::string>(const char*)>& get_env,
                          const std::string& current_directory, RealPaths& real_paths,
                          bool& plain) {
  plain = false;
  std::string_view name = dos_name != nullptr ? dos_name : "";
  const std::string root = drive_directory(name, get_env, current_directory);
  if (name.empty() || is_separator(name.back())) return not_found();
  // The first entry looked up lies in the drive's directory: when it is
  // found, so is that directory; only a miss asks whether it is one.
  bool root_seen = false;

  const std::vector<std::string> components = split_components(name);
  std::vector<std::string> resolved;  // below the drive's directory
  std::string path = root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    const bool is_last = i + 1 == components.size();
    // "." and ".." only move between directories; the name must end in a file.
    if (component == "." || component == "..") {
      if (is_last) return not_found();
      if (component == "..") {
        if (resolved.empty()) return not_found();
        resolved.pop_back();
        path = root;
        for (const std::string& part : resolved) path = join(path, part);
      }
      continue;
    }
    bool found_plain = false;
    std::optional<std::string> entry;
    if (exists_exactly(path, component, found_plain)) {
      entry = component;
    } else {
      if (!root_seen && !is_directory(root)) return not_found();
      entry = entry_ignoring_case(path, component);
    }
    root_seen = true;
    if (is_last) {
      std::string file = join(path, entry ? *entry : component);
      if (!stays_on_drive(file, path, root, found_plain, real_paths)) return not_found();
      plain = found_plain;
      return ResolvedName{std::move(file), 0};
    }
    if (!entry || !is_directory(join(path, *entry))) return not_found();
    resolved.push_back(*entry);
    path = join(path, *entry);
  }
  return not_found();  // only separators, "." and ".." after the drive
}

}  // namespace

}  // namespace kesto
