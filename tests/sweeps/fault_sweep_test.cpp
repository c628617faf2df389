// The counted-fault sweep: every request runs with its Nth platform call of
// one kind failing, for N = 1, 2, 3 ... until a run meets no fault, once with
// the Nth call alone failing and once with every call from the Nth on (a disk
// that stays full, a directory that stays read-only). After every run the
// server ended normally or with the abort code of that failure, its console
// shows the failed operation's file-error message, each file is byte for byte
// the old one or the complete new one (the new one with the old as its backup
// NAME.~1~), no temporary file is left, and no area is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/sweeps/scripted_server.h"
#include "tests/sweeps/sweep_cases.h"

namespace kesto::testing {
namespace {

struct FaultKind {
  const char* name;           // as in a fault list
  const char* error;          // the errno it fails with; "" for short and alloc
  std::set<int> abort_codes;  // those that belong to it; empty: it never ends a request
  const char* message;        // the file-error message it shows; "" when none or several
  std::function<int(const CapturingPlatform&)> calls;  // its fault points so far
};

int made(const CapturingPlatform& p, FileCall call) {
  return p.calls_made(call);
}

const std::vector<FaultKind>& fault_kinds() {
  static const std::vector<FaultKind> kinds = {
      // A file that cannot be opened for reading is -67 without a message
      // (LOAD answers as if there were no file).
      {"open", "EACCES", {-67}, "", [](auto& p) { return made(p, FileCall::open); }},
      {"create",
       "EACCES",
       {-68},
       "File creation error",
       [](auto& p) { return made(p, FileCall::create); }},
      {"read", "EIO", {-68}, "Disk read error", [](auto& p) { return made(p, FileCall::read); }},
      {"write", "EIO", {-68}, "Disk write error", [](auto& p) { return made(p, FileCall::write); }},
      {"short", "", {-70}, "Disk write error", [](auto& p) { return p.writes_made(); }},
      {"close", "EIO", {-68}, "File close error", [](auto& p) { return made(p, FileCall::close); }},
      {"sync", "EIO", {-68}, "File close error", [](auto& p) { return made(p, FileCall::sync); }},
      // Without a hard link the old file itself becomes the backup.
      {"link", "EPERM", {}, "", [](auto& p) { return made(p, FileCall::link); }},
      {"rename",
       "EIO",
       {-68},
       "File close error",
       [](auto& p) { return made(p, FileCall::rename); }},
      // An entry block's (6), or a text file's block: its open (-67) or create (-68).
      {"alloc", "", {6, -67, -68}, "", [](auto& p) { return p.allocations_made(); }},
  };
  return kinds;
}

std::string fault_list(const FaultKind& kind, int n, Persistence persistence) {
  std::string list = std::string(kind.name) + "=" + std::to_string(n);
  if (persistence == Persistence::from_then_on) list += "+";
  if (*kind.error != 0) list += std::string(":") + kind.error;
  return list;
}

HandheldScript script_of(const SweepCase& c) {
  return HandheldScript{c.packets, kAnswers, LinkEnd::close, 0};
}

bool starts_with(const std::vector<Bytes>& packets, const std::vector<Bytes>& prefix) {
  return prefix.size() <= packets.size() &&
         std::equal(prefix.begin(), prefix.end(), packets.begin());
}

// What every run, faulted or not, must have left.
void check_files(const SweepCase& c, const ServerEnd& healthy, const ServerEnd& end) {
  EXPECT_EQ(end.live_allocations, 0) << "areas left allocated";
  for (const auto& [name, bytes] : end.files) {
    const bool known = c.files.count(name) > 0 || name == c.target || name == c.target + ".~1~" ||
                       name == "KESTO.LOG";
    EXPECT_TRUE(known) << "left behind: " << name;
  }
  for (const auto& [name, bytes] : c.files) {
    if (name == c.target) continue;
    const auto kept = end.files.find(name);
    EXPECT_TRUE(kept != end.files.end() && kept->second == bytes) << name << " changed";
  }
  if (c.target.empty()) return;
  const auto old_file = c.files.find(c.target);
  const auto now = end.files.find(c.target);
  const auto backup = end.files.find(c.target + ".~1~");
  const std::string& new_file = healthy.files.at(c.target);
  const bool is_new = now != end.files.end() && now->second == new_file;
  const bool is_old = old_file == c.files.end()
                          ? now == end.files.end()
                          : now != end.files.end() && now->second == old_file->second;
  EXPECT_TRUE(is_new || is_old) << c.target << " is neither the old file nor the new one";
  if (old_file == c.files.end()) {
    EXPECT_TRUE(backup == end.files.end()) << "a backup of nothing";
  } else if (is_new || backup != end.files.end()) {
    EXPECT_TRUE(backup != end.files.end() && backup->second == old_file->second)
        << "the backup is not the old file";
  }
}

// One faulted run; returns whether the request completed (the link ended at rest).
bool check_faulted_run(const SweepCase& c, const ServerEnd& healthy, const FaultKind& kind,
                       const std::string& faults) {
  SCOPED_TRACE(faults);
  const ServerEnd end = run_scripted_server(
      c.files, script_of(c), [&](CapturingPlatform& p) { EXPECT_TRUE(p.configure(faults)); });
  check_files(c, healthy, end);
  if (end.exit_status == 0) {
    EXPECT_FALSE(end.aborted);
    const bool healthy_answer = end.packets == healthy.packets;
    const bool other = std::find(c.other_answers.begin(), c.other_answers.end(), end.packets) !=
                       c.other_answers.end();
    EXPECT_TRUE(healthy_answer || other) << "a run that ended normally answered otherwise";
    if (healthy_answer && !c.target.empty()) {
      EXPECT_EQ(end.files.count(c.target) ? end.files.at(c.target) : "", healthy.files.at(c.target))
          << "reported done without the new file";
    }
    return true;
  }
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_TRUE(end.aborted) << "ended without an abort";
  EXPECT_TRUE(kind.abort_codes.count(end.abort_code) > 0) << "abort code " << end.abort_code;
  EXPECT_TRUE(starts_with(healthy.packets, end.packets)) << "answered otherwise before the abort";
  if (*kind.message != 0) {
    EXPECT_NE(end.err.find(std::string("\n") + kind.message + ": "), std::string::npos)
        << "console: " << end.err;
  }
  return false;
}

// The sweep of one kind of fault over one request: runs N = 1 .. points + 1;
// the last one meets no fault and must equal the healthy run.
void sweep(const SweepCase& c, const ServerEnd& healthy, const FaultKind& kind, int points,
           Persistence persistence) {
  for (int n = 1; n <= points + 1; ++n) {
    const std::string faults = fault_list(kind, n, persistence);
    const bool completed = check_faulted_run(c, healthy, kind, faults);
    if (n == points + 1) {
      EXPECT_TRUE(completed) << faults << ": past every fault point, the request must complete";
    }
    if (::testing::Test::HasFailure()) return;  // one failing run is enough to see
  }
}

TEST(FaultSweep, EveryFailingPlatformCallLeavesTheOldFileOrTheWholeNewOne) {
  std::ostringstream table;
  int total_runs = 0;
  for (const SweepCase& c : sweep_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<int> points;
    const ServerEnd healthy =
        run_scripted_server(c.files, script_of(c), {}, [&](CapturingPlatform& p) {
          for (const FaultKind& kind : fault_kinds()) points.push_back(kind.calls(p));
        });
    ASSERT_EQ(healthy.exit_status, 0);
    ASSERT_FALSE(healthy.aborted);
    ASSERT_EQ(healthy.err, "");
    ASSERT_FALSE(healthy.packets.empty());
    if (!c.target.empty()) {
      ASSERT_EQ(healthy.files.count(c.target), 1u);
      ASSERT_NE(c.files.count(c.target) ? c.files.at(c.target) : "", healthy.files.at(c.target));
      EXPECT_GE(points[6], 1) << "the new file is synced";
      EXPECT_GE(points[8], 1) << "the new file is renamed into place";
    }
    check_files(c, healthy, healthy);
    table << c.what << ":";
    for (std::size_t k = 0; k < fault_kinds().size(); ++k) {
      const FaultKind& kind = fault_kinds()[k];
      table << " " << kind.name << " " << points[k];
      for (const Persistence persistence : {Persistence::once, Persistence::from_then_on}) {
        sweep(c, healthy, kind, points[k], persistence);
        total_runs += points[k] + 1;
        if (HasFailure()) return;
      }
    }
    table << "\n";
  }
  std::cout << "Fault points of each request (each failed once and from then on):\n"
            << table.str() << total_runs << " runs\n";
}

}  // namespace
}  // namespace kesto::testing
