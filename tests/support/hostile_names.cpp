/*
 * Builds a directory tree full of links that lead out of it, and lists file names that try to
 * leave it together with what each must resolve to. The outside part comes first, with marked
 * files that must stay out of reach, and then the current directory, whose links point into that
 * outside part. The expected results in hostile_names depend on the files and links made here, so
 * the two must be changed together. tree_listing gives the contents of a directory in a fixed
 * order, so that listings can be compared.
 */
#include "tests/support/hostile_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace kesto::testing {

namespace fs = std::filesystem;

// Only D and E get a directory. Other letters stay unmapped on purpose: the list below uses Q for
// that case.
std::map<std::string, std::string> HostileTree::drive_env() const {
  return {{"KSDRIVE_D", drive_d}, {"KSDRIVE_E", drive_e()}};
}

namespace {

// The target is stored as written and need not exist. A relative one is resolved from the
// directory that holds the link, so ".." in WORK/up means the current directory.
struct Link {
  fs::path target;
  std::string link;
};

void make_links(const std::vector<Link>& links) {
  for (const Link& l : links) {
    std::error_code ec;
    // Removes a link left by an earlier build, since create_symlink fails on an existing name.
    // symlink_status looks at the link itself, so dangling and looping links are found as well. A
    // plain file of that name is kept, and the failure is then reported.
    if (fs::is_symlink(fs::symlink_status(l.link, ec))) fs::remove(l.link, ec);
    fs::create_symlink(l.target, l.link, ec);
    if (ec) ADD_FAILURE() << "cannot link " << l.link << ": " << ec.message();
  }
}

}  // namespace

// Both outside files hold the same sentinel text, so a read that got out can be told from a read
// of the files inside. E is a link to the directory of D, which lets a drive be reached through a
// link.
void build_hostile_outside(const HostileTree& tree) {
  std::error_code ec;
  fs::create_directories(tree.outside + "/secret", ec);
  if (ec) ADD_FAILURE() << "cannot build the tree: " << ec.message();
  write_file(tree.outside + "/SENTINEL.TXT", kSentinelText);
  write_file(tree.outside + "/secret/S.TXT", kSentinelText);
  write_file(tree.drive_d + "/X.TXT", "3-1-90\r\n  11:00 Drive D\r\n");
  make_links({
      {tree.drive_d, tree.drive_e()},
      {"..", tree.drive_d + "/up"},
  });
}

// Can be run again for another current directory: the links are replaced, including the one in
// drive D that points back to it.
void build_hostile_current(const HostileTree& tree) {
  std::error_code ec;
  fs::create_directories(tree.current + "/WORK", ec);
  if (ec) ADD_FAILURE() << "cannot build the tree: " << ec.message();
  write_file(tree.current + "/diary.txt", "1-1-90\r\n  09:00 Inside\r\n");
  write_file(tree.current + "/WORK/X.TXT", "2-1-90\r\n  10:00 Work\r\n");
  const fs::path secret = fs::path(tree.outside) / "secret";
  // The targets cover the ways out: absolute, relative, to a file, to a file that is not there
  // (NEW.TXT, which a create would make outside), and to itself. Two links stay inside, WORK and
  // "..", while "../.." from WORK lands one level above the current directory.
  make_links({
      {secret, tree.current + "/out"},
      {fs::relative(secret, tree.current), tree.current + "/rel"},
      {fs::path(tree.outside) / "SENTINEL.TXT", tree.current + "/leak.txt"},
      {fs::path(tree.outside) / "NEW.TXT", tree.current + "/dangling.txt"},
      {"loop", tree.current + "/loop"},
      {"WORK", tree.current + "/inner"},
      {"..", tree.current + "/WORK/up"},
      {"../..", tree.current + "/WORK/upup"},
      {tree.current, tree.drive_d + "/cur"},  // replaced when current changes
  });
}

void build_hostile_tree(const HostileTree& tree) {
  build_hostile_outside(tree);
  build_hostile_current(tree);
}

std::vector<HostileName> hostile_names(const HostileTree& tree) {
  // A refused name has no drive and no path; an accepted one states the drive letter and the path
  // expected below that drive's directory.
  const auto refused = [](std::string name) { return HostileName{std::move(name), true, 0, ""}; };
  const auto on = [](std::string name, char drive, std::string below) {
    return HostileName{std::move(name), false, drive, std::move(below)};
  };
  std::string dot_dots;
  while (dot_dots.size() + 3 + 12 <= 255) dot_dots += "..\\";  // with SENTINEL.TXT: 255
  // An accepted name need not exist: D:SENTINEL.TXT is expected on D although only the outside has
  // such a file. Where a file exists, its own case is expected, so Q:DIARY.TXT gives diary.txt on
  // C. A ".." cancels the part before it in the text, before links are followed:
  // "out\..\diary.txt" is accepted though out leads outside. A name that ends at a directory, such
  // as "WORK\..", is refused.
  return {
      // ".." at the start, in the middle, at the end, after a drive letter.
      refused(".."),
      refused("..\\"),
      refused("..\\SENTINEL.TXT"),
      refused("../SENTINEL.TXT"),
      refused("\\..\\SENTINEL.TXT"),
      refused("/../SENTINEL.TXT"),
      refused(".\\..\\SENTINEL.TXT"),
      refused("C:..\\SENTINEL.TXT"),
      refused("C:\\..\\SENTINEL.TXT"),
      refused("WORK\\..\\..\\SENTINEL.TXT"),
      refused("WORK\\.\\..\\..\\SENTINEL.TXT"),
      refused("WORK\\..\\..\\secret\\S.TXT"),
      refused("WORK\\X.TXT\\.."),
      refused("WORK\\.."),
      refused(dot_dots + "SENTINEL.TXT"),
      on("WORK\\..\\diary.txt", 'C', "diary.txt"),
      on("WORK/../WORK/./X.TXT", 'C', "WORK/X.TXT"),
      // Drive letters, mapped, mapped through a link, and not mapped.
      refused("D:..\\SENTINEL.TXT"),
      refused("D:\\..\\SENTINEL.TXT"),
      refused("d:/../SENTINEL.TXT"),
      refused("E:..\\SENTINEL.TXT"),
      refused("E:\\..\\elink\\X.TXT"),
      refused("Q:..\\SENTINEL.TXT"),
      refused("CC:..\\SENTINEL.TXT"),
      on("D:X.TXT", 'D', "X.TXT"),
      on("d:\\x.txt", 'D', "X.TXT"),
      on("E:X.TXT", 'E', "X.TXT"),
      on("D:SENTINEL.TXT", 'D', "SENTINEL.TXT"),
      on("Q:DIARY.TXT", 'C', "diary.txt"),
      on("1:SENTINEL.TXT", 'C', "1:SENTINEL.TXT"),
      // Absolute paths start at the drive's directory, never at the host's root.
      refused("/etc/passwd"),
      refused("\\etc\\passwd"),
      refused("//etc//passwd"),
      refused("\\\\host\\share\\SENTINEL.TXT"),
      refused(tree.outside + "/SENTINEL.TXT"),
      refused(tree.outside + "/secret/S.TXT"),
      on("/SENTINEL.TXT", 'C', "SENTINEL.TXT"),
      on("C:/SENTINEL.TXT", 'C', "SENTINEL.TXT"),
      on("\\WORK\\X.TXT", 'C', "WORK/X.TXT"),
      // Backslashes and empty names.
      on("WORK\\\\X.TXT", 'C', "WORK/X.TXT"),
      refused(""),
      refused("\\"),
      refused("/"),
      refused("\\\\\\"),
      refused("C:"),
      refused("D:"),
      refused("D:\\"),
      refused("WORK\\X.TXT\\"),
      // 255 characters.
      on(std::string(255, 'A'), 'C', std::string(255, 'A')),
      on("WORK\\" + std::string(250, 'B'), 'C', "WORK/" + std::string(250, 'B')),
      refused(std::string(252, 'x') + "\\.."),
      // Control bytes and bytes above 127 are plain name bytes.
      on("\x01\x02\x03.TXT", 'C', "\x01\x02\x03.TXT"),
      on("\x1b[2J", 'C', "\x1b[2J"),
      on("A\nB\r", 'C', "A\nB\r"),
      on("\x7f\xff\xfe", 'C', "\x7f\xff\xfe"),
      refused("\x01..\\SENTINEL.TXT"),
      // Trailing dots and spaces make other names, never "..".
      on("DIARY.TXT.", 'C', "DIARY.TXT."),
      on("DIARY.TXT ", 'C', "DIARY.TXT "),
      on("...", 'C', "..."),
      on(".. ", 'C', ".. "),
      refused("...\\SENTINEL.TXT"),
      refused(".. \\SENTINEL.TXT"),
      refused("WORK.\\X.TXT"),
      // Links that lead out are refused, whatever the case of the name;
      // links that stay inside are followed.
      refused("out"),
      refused("out\\S.TXT"),
      refused("OUT\\s.txt"),
      refused("rel\\S.TXT"),
      refused("leak.txt"),
      refused("LEAK.TXT"),
      refused("dangling.txt"),
      refused("DANGLING.TXT"),
      refused("loop"),
      refused("loop\\X.TXT"),
      refused("WORK\\upup"),
      refused("WORK\\upup\\SENTINEL.TXT"),
      refused("D:up\\SENTINEL.TXT"),
      refused("D:cur\\diary.txt"),
      on("out\\..\\diary.txt", 'C', "diary.txt"),
      on("inner\\X.TXT", 'C', "inner/X.TXT"),
      on("INNER\\x.txt", 'C', "inner/X.TXT"),
      on("inner\\NEW.TXT", 'C', "inner/NEW.TXT"),
      on("WORK\\up\\diary.txt", 'C', "WORK/up/diary.txt"),
  };
}

// The entries of skip are compared as whole path strings, so they must be spelled with the same
// directory prefix as the one passed in. If the directory cannot be opened, the test gets a
// failure and the list is empty.
std::vector<std::string> tree_listing(const std::string& directory,
                                      const std::vector<std::string>& skip) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (std::find(skip.begin(), skip.end(), path.string()) != skip.end()) {
      // Without this, skipping a directory would leave out its own name but still list what is in
      // it.
      it.disable_recursion_pending();
      continue;
    }
    names.push_back(fs::relative(path, directory).string());
  }
  if (ec) ADD_FAILURE() << "cannot list " << directory << ": " << ec.message();
  // The iterator promises no order, so two listings of the same tree could differ without the
  // sort.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kesto::testing
