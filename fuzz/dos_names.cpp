// Arbitrary DOS names, with arbitrary drive mappings, into the name mapping,
// on a real directory tree with symbolic links that lead out of it:
//  - a name resolves to its drive's directory followed by components that are
//    neither empty, "." nor "..", or it is refused with DOS error 3 and no path;
//  - on disk, what the path reaches (or the directory a new file would be
//    made in, also at the missing end of a chain of links) lies in the
//    drive's directory, and an existing path is never a chain of links that
//    does not end;
//  - the last component is the name's last component, regardless of ASCII case;
//  - the same name resolves the same way twice.
//
// Input: the DOS name, then up to three mappings, separated by zero bytes:
//   name \0 D \0 E \0 Z
// A mapping of one digit picks a prepared directory (see kPresets); any other
// text is a path below the tree's root, used only when it stays in the tree
// (so that the fuzzer never walks the host's directories).
#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string g_root;     // the tree
std::string g_current;  // the current directory of the names

void remove_tree() {
  std::error_code ec;
  if (!g_root.empty()) fs::remove_all(g_root, ec);
}

void write_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create", path);
  std::fputs("x\n", f);
  std::fclose(f);
}

//   root/outside/SECRET.TXT  root/outside/deep/S.TXT
//   root/cur/ diary.txt Dup.txt DUP.TXT WORK/X.TXT WORK/Sub/Y.TXT ...
//     out -> ../outside  abs -> root/outside  leak.txt -> ../outside/SECRET.TXT
//     dangling -> ../outside/none  fresh -> WORK/NEW.TXT  loop -> loop  inner -> WORK  WORK/up ->
//     .. WORK/upup -> ../..  WORK/Sub/back -> ../../..  self -> .
//   root/d/ X.TXT up -> ..  cur -> ../cur  in -> Sub  Sub/Z.TXT
//   root/dlink -> d  root/cur/WORK is a drive too (preset 4)
void build_tree() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/kesto-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  char real[PATH_MAX];
  if (realpath(pattern.c_str(), real) == nullptr) fail("realpath", pattern);
  g_root = real;
  std::atexit(remove_tree);
  g_current = g_root + "/cur";
  for (const char* dir : {"outside/deep", "cur/WORK/Sub", "d/Sub"}) {
    fs::create_directories(g_root + "/" + dir);
  }
  for (const char* file :
       {"outside/SECRET.TXT", "outside/deep/S.TXT", "cur/diary.txt", "cur/Dup.txt", "cur/DUP.TXT",
        "cur/WORK/X.TXT", "cur/WORK/Sub/Y.TXT", "d/X.TXT", "d/Sub/Z.TXT", "cur/\x82.txt"}) {
    write_file(g_root + "/" + file);
  }
  const std::pair<std::string, const char*> links[] = {
      {"../outside", "cur/out"},
      {g_root + "/outside", "cur/abs"},
      {"../outside/SECRET.TXT", "cur/leak.txt"},
      {"../outside/none", "cur/dangling"},
      {"WORK/NEW.TXT", "cur/fresh"},
      {"loop", "cur/loop"},
      {"WORK", "cur/inner"},
      {"..", "cur/WORK/up"},
      {"../..", "cur/WORK/upup"},
      {"../../..", "cur/WORK/Sub/back"},
      {".", "cur/self"},
      {"..", "d/up"},
      {"../cur", "d/cur"},
      {"Sub", "d/in"},
      {"d", "dlink"},
  };
  for (const auto& [target, link] : links) fs::create_symlink(target, g_root + "/" + link);
}

const char* const kPresets[] = {"", "d", "dlink", "outside", "cur/WORK", "none", "cur/leak.txt"};

bool lies_within(const std::string& path, const std::string& root) {
  return root == "/" || path == root || path.rfind(root + "/", 0) == 0;
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// The end of a chain of links, followed here without the code under test;
// nullopt when the chain does not end.
std::optional<std::string> chain_end(std::string path) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0) return std::nullopt;
    const std::string next(link, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = next.front() == '/' ? next : path.substr(0, slash) + "/" + next;
  }
  return std::nullopt;
}

std::string real_existing_prefix(std::string path) {
  for (;;) {
    if (std::optional<std::string> real = real_path(path)) return *real;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
  }
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::vector<std::string_view> split(std::string_view text, bool (*is_separator)(char)) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = split(input, [](char c) { return c == '\0'; });
  const std::string name(parts[0]);
  if (name.size() > 300) return -1;

  std::map<std::string, std::string> env;
  const char drives[] = {'D', 'E', 'Z'};
  for (std::size_t i = 0; i < 3 && i + 1 < parts.size(); ++i) {
    const std::string_view value = parts[i + 1];
    std::string mapping;
    if (value.size() == 1 && value[0] >= '0' &&
        value[0] < '0' + static_cast<int>(std::size(kPresets))) {
      const char* preset = kPresets[value[0] - '0'];
      mapping = *preset ? g_root + "/" + preset : "";
    } else {
      mapping = g_root + "/" + std::string(value);
      // Mappings that lead out of the tree are not tried: the mapping trusts
      // the user's KSDRIVE_X, and the host's directories are no fixture.
      if (!lies_within(real_existing_prefix(mapping), g_root)) return -1;
    }
    env[std::string("KSDRIVE_") + drives[i]] = mapping;
  }
  const auto get_env = [&env](const char* variable) -> std::optional<std::string> {
    const auto found = env.find(variable);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };

  const kesto::ResolvedName resolved = kesto::resolve_dos_name(name.c_str(), get_env, g_current);
  const kesto::ResolvedName again = kesto::resolve_dos_name(name.c_str(), get_env, g_current);
  if (again.dos_error != resolved.dos_error || again.path != resolved.path) {
    fail("the same name resolves the same way", name);
  }
  if (resolved.dos_error != 0) {
    if (resolved.dos_error != 3 || !resolved.path.empty()) fail("a refusal is error 3", name);
    return 0;
  }

  // The drive's directory, decided here from the name and the mappings.
  const std::string c_name(name.c_str());  // the mapping reads up to the first zero
  std::string_view rest = c_name;
  std::string root = g_current;
  if (rest.size() >= 2 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
      rest[1] == ':') {
    const auto mapped = get_env((std::string("KSDRIVE_") + upper(rest[0])).c_str());
    if (mapped && !mapped->empty()) root = *mapped;
    rest.remove_prefix(2);
  }

  // Lexically: the root, then plain components.
  const std::string& path = resolved.path;
  const std::string prefix = root.back() == '/' ? root : root + "/";
  if (path.rfind(prefix, 0) != 0)
    fail("the path starts at the drive's directory", name + " -> " + path);
  const std::vector<std::string_view> below =
      split(std::string_view(path).substr(prefix.size()), [](char c) { return c == '/'; });
  for (std::string_view component : below) {
    if (component.empty() || component == "." || component == "..") {
      fail("the path has only plain components", name + " -> " + path);
    }
  }
  const auto name_parts = split(rest, [](char c) { return c == '\\' || c == '/'; });
  const std::string_view last_name = name_parts.back();
  const std::string_view last_path = below.back();
  bool same = last_name.size() == last_path.size();
  for (std::size_t i = 0; same && i < last_name.size(); ++i)
    same = upper(last_name[i]) == upper(last_path[i]);
  if (!same) fail("the last component is the name's", name + " -> " + path);

  // On disk: inside the drive's directory, followed to the end.
  const std::optional<std::string> real_root = real_path(root);
  if (!real_root) fail("a resolved name has an existing drive", name);
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (const std::optional<std::string> real = real_path(path)) {
      if (!lies_within(*real, *real_root))
        fail("the file lies in the drive", name + " -> " + *real);
    } else {
      const std::optional<std::string> end = chain_end(path);
      if (!end) fail("an existing chain of links ends", name + " -> " + path);
      if (!lies_within(real_existing_prefix(*end), *real_root))
        fail("the end of a chain of links lies in the drive", name + " -> " + *end);
    }
  } else if (!lies_within(real_existing_prefix(path), *real_root)) {
    fail("a new file's directory lies in the drive", name + " -> " + path);
  }

  // Its place (the directory every later step works in), with and without
  // following a link at the name: open beneath the drive's directory, and
  // inside it. Only a file whose own directory lies outside (the drive's
  // directory itself, reached from above) and a name the host cannot carry
  // (a component longer than NAME_MAX) have none.
  bool too_long = false;
  for (std::string_view component : below) too_long = too_long || component.size() > NAME_MAX;
  for (const bool follow : {true, false}) {
    const kesto::ResolvedPlace place = kesto::resolve_dos_place(name.c_str(), get_env, g_current,
                                                                follow, kesto::system_disk_calls());
    if (place.dos_error != 0) {
      const std::optional<std::string> end = follow ? chain_end(path) : path;
      const std::string parent = end ? fs::path(*end).parent_path().string() : path;
      const std::optional<std::string> real_parent = real_path(parent);
      const bool outside = !real_parent || !lies_within(*real_parent, *real_root);
      if (place.dos_error != 3 || !(outside || too_long)) {
        fail("a name that resolves in a directory of the drive has a place", name);
      }
      continue;
    }
    const std::string proc = "/proc/self/fd/" + std::to_string(place.place.directory.get());
    char link[PATH_MAX];
    const ssize_t n = readlink(proc.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) fail("the place is open", name);
    const std::string directory(link, static_cast<std::size_t>(n));
    if (!lies_within(directory, *real_root)) {
      fail("the place's directory lies in the drive", name + " -> " + directory);
    }
  }
  return 0;
}
