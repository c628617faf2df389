// Names from the handheld that try to leave the mapped directories: the
// mapping refuses them or keeps them inside, and through the real platform
// nothing outside is read, written or created.
#include "tests/support/hostile_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/dos_names.h"
#include "platform/posix_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::HostileName;
using testing::HostileTree;
using testing::kSentinelMark;
using testing::kSentinelText;
using testing::read_file;
using testing::TempDir;

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The deepest existing directory on the way to path, followed to its end.
std::string real_existing_prefix(std::string path) {
  for (;;) {
    const std::string real = real_path(path);
    if (!real.empty()) return real;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
  }
}

bool lies_within(const std::string& path, const std::string& root) {
  return path == root || path.rfind(root + "/", 0) == 0;
}

//   dir/ SENTINEL.TXT secret/ elink   (outside)
//   dir/cur                           (current directory)
//   dir/ddrive                        (drive D; E is dir/elink -> ddrive)
class HostileNamesTest : public ::testing::Test {
 protected:
  HostileNamesTest() {
    tree.outside = dir.path();
    tree.current = dir.path() + "/cur";
    tree.drive_d = dir.path() + "/ddrive";
    std::filesystem::create_directories(tree.current);
    std::filesystem::create_directories(tree.drive_d);
    build_hostile_tree(tree);
    env = tree.drive_env();
  }

  std::string drive_root(char drive) const {
    if (drive == 'D') return tree.drive_d;
    if (drive == 'E') return tree.drive_e();
    return tree.current;
  }

  std::vector<std::string> outside_listing() const {
    return testing::tree_listing(tree.outside, {tree.current, tree.drive_d});
  }

  TempDir dir;
  HostileTree tree;
  std::map<std::string, std::string> env;
};

TEST_F(HostileNamesTest, MappingRefusesThemOrKeepsThemInTheirDrive) {
  const auto get_env = [this](const char* variable) -> std::optional<std::string> {
    const auto found = env.find(variable);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  for (const HostileName& c : hostile_names(tree)) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const ResolvedName resolved = resolve_dos_name(c.name.c_str(), get_env, tree.current);
    if (c.refused) {
      EXPECT_EQ(resolved.dos_error, 3);
      EXPECT_EQ(resolved.path, "");
      continue;
    }
    const std::string root = drive_root(c.drive);
    EXPECT_EQ(resolved.dos_error, 0);
    EXPECT_EQ(resolved.path, root + "/" + c.below);
    // On disk too: what the path reaches lies in the drive's directory.
    EXPECT_TRUE(lies_within(real_existing_prefix(resolved.path), real_path(root))) << resolved.path;
  }
}

// Every name is opened for reading, and then written by replacement and in
// place as far as the platform lets it: the sentinels stay as they were, no
// name reads them, and no entry appears or goes outside the drives.
TEST_F(HostileNamesTest, PlatformNeitherReadsNorWritesOutsideTheDrives) {
  const std::vector<std::string> before = outside_listing();
  ASSERT_EQ(chdir(tree.current.c_str()), 0);
  for (const auto& [variable, value] : env) setenv(variable.c_str(), value.c_str(), 1);
  {
    PosixPlatform platform;
    for (const HostileName& c : hostile_names(tree)) {
      SCOPED_TRACE(::testing::PrintToString(c.name));
      const OpenResult reader = platform.open_file(c.name.c_str(), FileAccess::read_only);
      if (c.refused) {
        EXPECT_EQ(reader.handle, -1);
        EXPECT_EQ(reader.dos_error, 3);
      }
      if (reader.ok()) {
        char buffer[512];
        const IoResult n = platform.read_file(reader.handle, buffer, sizeof buffer);
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(std::string(buffer, n.count).find(kSentinelMark), std::string::npos);
        EXPECT_TRUE(platform.close_file(reader.handle).ok());
      }
      for (const CreateKind kind : {CreateKind::replace, CreateKind::in_place}) {
        const OpenResult writer = platform.create_file(c.name.c_str(), kind);
        if (c.refused) {
          EXPECT_EQ(writer.handle, -1);
          EXPECT_EQ(writer.dos_error, 3);
        }
        if (writer.ok()) {
          EXPECT_EQ(platform.write_file(writer.handle, "overwritten", 11).count, 11u);
          EXPECT_TRUE(platform.close_file(writer.handle).ok());
        }
      }
    }
  }
  for (const auto& [variable, value] : env) unsetenv(variable.c_str());
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  EXPECT_EQ(outside_listing(), before);
  EXPECT_EQ(read_file(tree.outside + "/SENTINEL.TXT"), kSentinelText);
  EXPECT_EQ(read_file(tree.outside + "/secret/S.TXT"), kSentinelText);
  // The names that stay inside did write there: the test reached the files.
  EXPECT_EQ(read_file(tree.current + "/WORK/X.TXT"), "overwritten");
  EXPECT_EQ(read_file(tree.drive_d + "/X.TXT"), "overwritten");
  EXPECT_EQ(read_file(tree.current + "/" + std::string(255, 'A')), "overwritten");
}

}  // namespace
}  // namespace kesto
