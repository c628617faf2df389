// The sync on the fault platform: each disk call it makes (reads, writes,
// syncs, links, renames, locks) fails in turn, or the process is killed just
// before it. Every time, the PC file, each item and the state are the old
// ones or the new ones, never half, and a clean sync afterwards ends exactly
// where one clean sync ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ical/pc_files.h"
#include "ical/sync_command.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using Files = std::map<std::string, std::string>;  // name, bytes

// The standard output and error output of the sync go nowhere while it runs.
class Silenced {
 public:
  Silenced() : out_(dup(1)), err_(dup(2)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ::close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, 1);
    dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_, err_;
};

std::string item(const std::string& uid, const std::string& start, const std::string& summary,
                 const std::string& more = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART" + start + "\r\nSUMMARY:" + summary + "\r\n" +
         more + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The state with the stamps of its items' files blanked: they name the files
// (inodes, times), which differ from run to run, not what they hold.
std::string without_stamps(const std::string& state) {
  std::string out;
  std::size_t at = 0;
  while (at < state.size()) {
    std::size_t end = state.find('\n', at);
    if (end == std::string::npos) end = state.size();
    std::string line = state.substr(at, end - at);
    if (line.rfind("item ", 0) == 0) {
      std::size_t field = 0;
      for (int n = 0; n < 4; ++n) field = line.find(' ', field) + 1;
      line.replace(field, line.find(' ', field) - field, "-");
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// The names whose bytes differ between two snapshots, with both versions.
std::string difference(const Files& a, const Files& b) {
  std::string out;
  std::set<std::string> names;
  for (const auto& [n, v] : a) names.insert(n);
  for (const auto& [n, v] : b) names.insert(n);
  for (const std::string& n : names) {
    const auto x = a.find(n);
    const auto y = b.find(n);
    const std::string vx = x == a.end() ? "(none)" : x->second;
    const std::string vy = y == b.end() ? "(none)" : y->second;
    if (vx != vy) out += n + ":\n--- got\n" + vx + "\n--- wanted\n" + vy + "\n";
  }
  return out;
}

class SyncFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_ = dir_.path() + "/DIARY.TXT";
    vdir_ = dir_.path() + "/vdir";
    state_ = dir_.path() + "/state/pair.state";
    command_.pc_file = pc_;
    command_.vdir = vdir_;
    command_.zone = "Europe/Berlin";
    command_.state_file = state_;
    // A pair synced once, then changed on both sides: the sync to come makes
    // items, excludes an occurrence, deletes an item, puts entries into the
    // PC file and takes one out.
    std::filesystem::create_directory(vdir_);
    kesto::testing::write_file(pc_,
                               "12-03-98 Thu\r\n  09:00 Meeting\r\n  10:00 Dentist\r\n"
                               "13-03-98 Fri\r\n  09:00 Call the bank\r\n");
    kesto::testing::write_file(vdir_ + "/weekly.ics", item("weekly", ":19980302T100000", "Team",
                                                           "RRULE:FREQ=WEEKLY;COUNT=3\r\n"));
    kesto::testing::write_file(vdir_ + "/gone.ics", item("gone", ":19980320T100000", "Gone"));
    ASSERT_EQ(clean_sync(), 0);
    std::string diary = kesto::testing::read_file(pc_);
    diary.replace(diary.find("  10:00 Dentist\r\n"), 17,
                  "  11:00 New\r\n");                               // one deleted, one new
    const std::string second = "09-03-98 Mon\r\n  10:00 Team\r\n";  // an occurrence deleted
    ASSERT_NE(diary.find(second), std::string::npos) << diary;
    diary.erase(diary.find(second), second.size());
    kesto::testing::write_file(pc_, diary);
    std::filesystem::remove(vdir_ + "/gone.ics");
    kesto::testing::write_file(vdir_ + "/khal.ics", item("khal", ":19980314T120000", "Lunch"));
    setup_ = snapshot();
    ASSERT_EQ(clean_sync(), 0);
    done_ = snapshot();
    ASSERT_NE(done_, setup_);
    restore(setup_);
  }

  int clean_sync() {
    PcFiles files;
    Silenced quiet;
    return sync_pc_file(command_, files).status;
  }
  // The PC file (as "pc"), the state (as "state") and the items by name;
  // dotfiles (a replacement's leftovers) and backups are no part of it.
  Files snapshot() {
    Files all;
    all["pc"] = kesto::testing::read_file(pc_);
    if (std::filesystem::exists(state_)) {
      all["state"] = without_stamps(kesto::testing::read_file(state_));
    }
    for (const std::string& name : kesto::testing::directory_names(vdir_)) {
      if (name[0] != '.') all[name] = kesto::testing::read_file(vdir_ + "/" + name);
    }
    return all;
  }
  void restore(const Files& files) {
    std::filesystem::remove_all(vdir_);
    std::filesystem::remove_all(dir_.path() + "/state");
    std::filesystem::create_directories(dir_.path() + "/state");
    std::filesystem::create_directory(vdir_);
    for (const auto& [name, bytes] : files) {
      kesto::testing::write_file(name == "pc"      ? pc_
                                 : name == "state" ? state_
                                                   : vdir_ + "/" + name,
                                 bytes);
    }
  }
  // Each file of now is the old one (setup) or the new one (done), or is
  // missing where one of them has none.
  void expect_old_or_new(const Files& now, const std::string& step) {
    std::set<std::string> names;
    for (const Files* f : std::initializer_list<const Files*>{&setup_, &done_, &now}) {
      for (const auto& [name, bytes] : *f) names.insert(name);
    }
    for (const std::string& name : names) {
      const auto find = [&](const Files& f) {
        const auto it = f.find(name);
        return it == f.end() ? std::optional<std::string>() : it->second;
      };
      const std::optional<std::string> got = find(now);
      EXPECT_TRUE(got == find(setup_) || got == find(done_)) << name << " after " << step << ":\n"
                                                             << got.value_or("(none)");
    }
  }

  kesto::testing::TempDir dir_;
  // TMPDIR of the syncs killed on the way: a killed sync leaves its scratch
  // directory there (nothing runs to remove it), and this one goes with the test.
  kesto::testing::TempDir scratch_;
  std::string pc_, vdir_, state_;
  SyncCommand command_;
  Files setup_, done_;
};

constexpr const char* kCallNames[] = {"diskread", "diskwrite", "sync", "link", "rename", "lock"};
constexpr FileCall kCalls[] = {FileCall::disk_read, FileCall::disk_write, FileCall::sync,
                               FileCall::link,      FileCall::rename,     FileCall::lock};

TEST_F(SyncFaults, EachFailedDiskCallLeavesOldOrNewAndACleanSyncFinishes) {
  for (std::size_t c = 0; c < std::size(kCalls); ++c) {
    for (int nth = 1;; ++nth) {
      restore(setup_);
      int status = 0;
      bool reached = false;
      {
        PcFiles files;
        FaultPlatform fault(files.platform());
        fault.fail_file_call(kCalls[c], nth, EIO);
        Silenced quiet;
        status = sync_pc_file(command_, files).status;
        reached = fault.calls_made(kCalls[c]) >= nth;
      }
      const std::string step = std::string(kCallNames[c]) + " " + std::to_string(nth);
      if (!reached) {  // the sync made fewer such calls: it ran whole
        EXPECT_EQ(difference(snapshot(), done_), "") << step;
        break;
      }
      expect_old_or_new(snapshot(), step);
      // A sync that tells it ended well has done all (a failed backup is no failure).
      if (status == 0) {
        EXPECT_EQ(difference(snapshot(), done_), "") << step;
      }
      EXPECT_EQ(clean_sync(), 0) << step;
      EXPECT_EQ(difference(snapshot(), done_), "") << step;
      ASSERT_LT(nth, 400) << "no end to the " << kCallNames[c] << " calls";
    }
  }
}

TEST_F(SyncFaults, ASyncKilledAtAnyStepIsFinishedByTheNext) {
  for (std::size_t c = 0; c < std::size(kCalls); ++c) {
    for (int nth = 1;; ++nth) {
      restore(setup_);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setenv("TMPDIR", scratch_.path().c_str(), 1);
        PcFiles files;
        FaultPlatform fault(files.platform());
        fault.on_call(kCalls[c], nth, [] { raise(SIGKILL); });
        Silenced quiet;
        _exit(sync_pc_file(command_, files).status);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const std::string step = std::string(kCallNames[c]) + " " + std::to_string(nth);
      if (!WIFSIGNALED(status)) {  // never reached: the sync ran whole
        EXPECT_EQ(WEXITSTATUS(status), 0) << step;
        EXPECT_EQ(difference(snapshot(), done_), "") << step;
        break;
      }
      expect_old_or_new(snapshot(), step);
      EXPECT_EQ(clean_sync(), 0) << step;
      EXPECT_EQ(difference(snapshot(), done_), "") << step;
      ASSERT_LT(nth, 400) << "no end to the " << kCallNames[c] << " calls";
    }
  }
}

}  // namespace
}  // namespace kesto::ical
