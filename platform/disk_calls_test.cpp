#include "platform/disk_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

namespace fs = std::filesystem;

// The kernel without openat2, as the walk sees it.
class NoOpenat2 : public DiskCalls {
 public:
  int open_beneath(int, const char*) override {
    errno = ENOSYS;
    return -1;
  }
};

// Both ways to a directory below another stay below it: a step up, an
// absolute link and a link that climbs out are refused; the walk without
// openat2 refuses every link on the way, even one that stays inside. The
// same from an open directory and from the working directory (AT_FDCWD).
TEST(OpenDirectoryBeneath, NoStepLeavesTheDirectory) {
  testing::TempDir dir;
  fs::create_directories("drive/a/b");
  fs::create_directory("outside");
  ASSERT_EQ(symlink("../../outside", "drive/a/up"), 0);
  ASSERT_EQ(symlink((dir.path() + "/outside").c_str(), "drive/a/absolute"), 0);
  ASSERT_EQ(symlink("b", "drive/a/inside"), 0);
  const UniqueFd drive(open("drive", O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(drive.valid());
  struct stat b_info {};
  ASSERT_EQ(stat("drive/a/b", &b_info), 0);

  DiskCalls system;
  NoOpenat2 old_kernel;
  const struct {
    const char* path;
    bool with_openat2;  // found with openat2
    bool by_walk;       // found by the walk
    bool is_b;          // and it is a/b
  } cases[] = {
      {".", true, true, false},           {"a/b", true, true, true},
      {"a//b/", true, true, true},        {"a/inside", true, false, true},
      {"a/up", false, false, false},      {"a/absolute", false, false, false},
      {"a/b/../..", true, false, false},  {"..", false, false, false},
      {"a/missing", false, false, false},
  };
  for (const bool from_working : {false, true}) {
    ASSERT_EQ(chdir(from_working ? "drive" : dir.path().c_str()), 0);
    const int base = from_working ? AT_FDCWD : drive.get();
    for (const auto& c : cases) {
      for (DiskCalls* calls :
           {static_cast<DiskCalls*>(&system), static_cast<DiskCalls*>(&old_kernel)}) {
        const bool walking = calls == &old_kernel;
        SCOPED_TRACE(std::string(c.path) + (walking ? " (walk)" : " (openat2)") +
                     (from_working ? " from the working directory" : ""));
        const UniqueFd found(open_directory_beneath(*calls, base, c.path));
        EXPECT_EQ(found.valid(), walking ? c.by_walk : c.with_openat2);
        struct stat info {};
        if (found.valid()) {
          ASSERT_EQ(fstat(found.get(), &info), 0);
          EXPECT_EQ(info.st_ino == b_info.st_ino, c.is_b);
        }
      }
    }
  }
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

}  // namespace
}  // namespace kesto
