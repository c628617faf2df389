#include "server/shutdown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/state_fixture.h"

namespace kesto {
namespace {

using testing::read_file;
using testing::StateFixture;
using testing::write_file;

// These death tests make their fixture in the child, whose process ends
// inside the test. TMPDIR names a directory of the test's own while it runs,
// and nothing may be left in it once the child has ended.
class ShutdownDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    own_ = testing::make_temp_directory("kesto-shutdown");
    ASSERT_FALSE(own_.empty());
    setenv("TMPDIR", own_.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(testing::directory_names(own_), std::vector<std::string>{}) << "left behind";
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(own_, ec);
  }

 private:
  std::string own_;
  std::optional<std::string> saved_;
};

// A fixture made in a death test's child is never destroyed (the process
// ends inside the test), so the child removes its directory itself.
void remove_directory(StateFixture& f) {
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(f.dir.path(), ec);
}

// What a child leaves for the parent to check, printed as the process ends.
void report_at_end(StateFixture& f) {
  f.platform.before_end = [&f](int status) {
    const bool old_kept = read_file("DIARY.TXT") == "old\r\n";
    const bool log_whole = read_file("KESTO.LOG") == "line\r\n";
    std::fprintf(stderr, "status=%d live=%ld old_kept=%d log_whole=%d console=[%s%s]\n", status,
                 f.platform.live_allocations(), old_kept, log_whole, f.platform.out.c_str(),
                 f.platform.err.c_str());
    remove_directory(f);
  };
}

// Three blocks, the log with one line and the PC file open, as in the
// middle of a request.
void fill_state(StateFixture& f, bool writing) {
  write_file("DIARY.TXT", "old\r\n");
  for (std::uint8_t** block :
       {&f.state.work_block, &f.state.handheld_block, &f.state.merged_block}) {
    *block = static_cast<std::uint8_t*>(f.platform.allocate(100));
  }
  f.state.log_file = f.state.files.open_text_file("KESTO.LOG", OPEN_CREATE, CreateKind::in_place);
  f.state.files.write_text(f.state.log_file, reinterpret_cast<const std::uint8_t*>("line"), 4);
  f.state.file_kind = 0;
  f.state.pc_file = f.state.files.open_text_file("DIARY.TXT", writing ? OPEN_CREATE : OPEN_READ);
  f.state.pc_file_written = writing;
  if (writing) {
    f.state.files.write_text(f.state.pc_file, reinterpret_cast<const std::uint8_t*>("new"), 3);
  }
}

TEST_F(ShutdownDeathTest, ReleasesEverythingAndEndsWithTheExitStatus) {
  for (const int status : {EXIT_LINK_ENDED, EXIT_FATAL}) {
    EXPECT_EXIT(
        {
          StateFixture f;
          fill_state(f, true);
          report_at_end(f);
          f.state.exit_status = status;
          shutdown(f.state);
        },
        ::testing::ExitedWithCode(status), "live=0 old_kept=1 log_whole=1 console=\\[\\]");
  }
}

TEST_F(ShutdownDeathTest, AFileBeingReadIsClosedAndAFailedCloseIsShown) {
  // With the log already closed, the PC file's close is the only one: a
  // file being read is closed, not discarded, so its failure shows.
  EXPECT_EXIT(
      {
        StateFixture f;
        fill_state(f, false);
        f.state.files.close_text_file(f.state.log_file);
        f.state.log_file = 0;
        report_at_end(f);
        f.platform.fail_file_call(FileCall::close, 1, EIO);
        shutdown(f.state);
      },
      ::testing::ExitedWithCode(EXIT_FATAL),
      "live=0 old_kept=1 log_whole=1 console=\\[\nFile close error: General failure\n\\]");
  // A file being written is discarded without a close; a failed close of the
  // log is shown, and nothing more goes wrong.
  EXPECT_EXIT(
      {
        StateFixture f;
        fill_state(f, true);
        report_at_end(f);
        f.platform.fail_file_call(FileCall::close, 1, EIO);
        shutdown(f.state);
      },
      ::testing::ExitedWithCode(EXIT_FATAL),
      "live=0 old_kept=1 log_whole=1 console=\\[\nFile close error: General failure\n\\]");
}

TEST_F(ShutdownDeathTest, NothingOpenAndNothingHeldEndsWithoutOutput) {
  EXPECT_EXIT(
      {
        StateFixture f;
        write_file("DIARY.TXT", "old\r\n");
        f.platform.before_end = [&f](int) {
          std::fprintf(stderr, "live=%ld console=[%s%s]\n", f.platform.live_allocations(),
                       f.platform.out.c_str(), f.platform.err.c_str());
          remove_directory(f);
        };
        shutdown(f.state);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "live=0 console=\\[\\]");
}

}  // namespace
}  // namespace kesto
