// The counted-fault sweep: every request runs with its Nth platform call of
// one kind failing, for N = 1, 2, 3 ... until a run is past every call of
// that kind the request makes, once with the Nth call alone failing and once
// with every call from the Nth on (a disk that stays full, a directory that
// stays read-only). After every run the server ended normally or with the
// abort code of that failure, its console shows the failed operation's
// file-error message and nothing else, it answered as the healthy run did up
// to its end, each file is byte for byte the old one or the complete new one,
// no temporary file is left, and no area is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include "tests/support/counted_faults.h"
#include "tests/sweeps/scripted_server.h"
#include "tests/sweeps/sweep_cases.h"

namespace kesto::testing {
namespace {

struct FaultKind {
  const char* name;           // as in a fault list
  const char* error;          // the errno it fails with; "" for short and alloc
  std::set<int> abort_codes;  // those that belong to it; empty: it never ends a request
  // The error console of a run that it ended: one of these (its file-error
  // message with the DOS error's text); none listed: nothing is said.
  std::set<std::string> consoles;
  std::function<int(const CapturingPlatform&)> calls;  // its fault points so far
  // Or, for a refused allocation, any one line of this message: the DOS
  // error it shows is whatever the last system call left.
  const char* any_error_of = "";
};

int made(const CapturingPlatform& p, FileCall call) {
  return p.calls_made(call);
}

const std::vector<FaultKind>& fault_kinds() {
  static const std::vector<FaultKind> kinds = {
      // A file that must exist and cannot be opened is -67, without a message.
      {"open", "EACCES", {-67}, {}, [](auto& p) { return made(p, FileCall::open); }},
      {"create",
       "EACCES",
       {-68},
       {"\nFile creation error: Access denied\n"},
       [](auto& p) { return made(p, FileCall::create); }},
      {"read",
       "EIO",
       {-68},
       {"\nDisk read error: General failure\n"},
       [](auto& p) { return made(p, FileCall::read); }},
      {"write",
       "EIO",
       {-68},
       {"\nDisk write error: General failure\n"},
       [](auto& p) { return made(p, FileCall::write); }},
      // A full disk leaves DOS error 8 behind, as a short write did on DOS.
      {"short",
       "",
       {-70},
       {"\nDisk write error: Insufficient memory\n"},
       [](auto& p) { return p.writes_made(); }},
      {"close",
       "EIO",
       {-68},
       {"\nFile close error: General failure\n"},
       [](auto& p) { return made(p, FileCall::close); }},
      {"sync",
       "EIO",
       {-68},
       {"\nFile close error: General failure\n"},
       [](auto& p) { return made(p, FileCall::sync); }},
      // Without a hard link the old file itself becomes the backup.
      {"link", "EPERM", {}, {}, [](auto& p) { return made(p, FileCall::link); }},
      {"rename",
       "EIO",
       {-68},
       {"\nFile close error: General failure\n"},
       [](auto& p) { return made(p, FileCall::rename); }},
      // The real platform's own reads and writes (its buffer's): a failure is
      // the read's or the write's that met it, or the close's that flushed.
      {"diskread",
       "EIO",
       {-68},
       {"\nDisk read error: General failure\n"},
       [](auto& p) { return made(p, FileCall::disk_read); }},
      {"diskwrite",
       "EIO",
       {-68},
       {"\nDisk write error: General failure\n", "\nFile close error: General failure\n"},
       [](auto& p) { return made(p, FileCall::disk_write); }},
      {"diskwrite",
       "ENOSPC",
       {-70, -68},
       {"\nDisk write error: Insufficient memory\n", "\nFile close error: Insufficient memory\n"},
       [](auto& p) { return made(p, FileCall::disk_write); }},
      // The resolution of a file's directory below its drive (openat2), and
      // the locks (of the PC file or KESTO.TXT, and of a replacement's new
      // file): what cannot be had fails the request as its open (-67, no
      // message) or its create (-68) would have.
      {"dir",
       "EACCES",
       {-67, -68},
       {"", "\nFile creation error: Access denied\n"},
       [](auto& p) { return made(p, FileCall::directory); }},
      {"lock",
       "EACCES",
       {-67, -68},
       {"", "\nFile creation error: Access denied\n"},
       [](auto& p) { return made(p, FileCall::lock); }},
      // A kernel without openat2: the walk of the directory without links
      // takes its place, and every request goes on.
      {"dir", "ENOSYS", {}, {}, [](auto& p) { return made(p, FileCall::directory); }},
      // An entry block's (6), or a text file's buffer: its open (-67) or create (-68).
      {"alloc",
       "",
       {6, -67, -68},
       {std::string()},
       [](auto& p) { return p.allocations_made(); },
       "\nFile creation error: "},
  };
  return kinds;
}

std::string fault_list(const FaultKind& kind, int n, Persistence persistence) {
  std::string list = std::string(kind.name) + "=" + std::to_string(n);
  if (persistence == Persistence::from_then_on) list += "+";
  if (*kind.error != 0) list += std::string(":") + kind.error;
  return list;
}

// Whether the error console holds only messages of this fault, each on a
// line of its own after an empty one (a persistent fault that breaks the
// close of the PC file breaks the log's close too, and both say so), and at
// least one unless quiet is allowed.
bool said_only(const FaultKind& kind, const std::string& err, bool quiet_allowed) {
  if (err.empty()) return quiet_allowed;
  const std::string any = kind.any_error_of;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at + 1);
    if (err[at] != '\n' || end == std::string::npos) return false;
    const std::string message = err.substr(at, end + 1 - at);
    const bool known = kind.consoles.count(message) > 0 ||
                       (!any.empty() && message.compare(0, any.size(), any) == 0);
    if (!known) return false;
    at = end + 1;
  }
  return true;
}

// One faulted run; returns whether the request completed.
bool check_faulted_run(const SweptRequest& r, const FaultKind& kind, const std::string& faults) {
  SCOPED_TRACE(faults);
  const ServerEnd end = run_scripted_server(r.c.files, script_of(r, r.length),
                                            [&](auto& p) { EXPECT_TRUE(p.configure(faults)); });
  check_files(r, end);
  EXPECT_FALSE(end.damaged_frame);
  EXPECT_TRUE(console_as_far_as(r, end.out)) << "warnings shown: " << end.out;
  if (end.exit_status == 0) {
    EXPECT_FALSE(end.aborted);
    // A request completes past a failed close of its warnings log, which says so.
    EXPECT_TRUE(said_only(kind, end.err, true)) << "console: " << end.err;
    EXPECT_TRUE(end.out == r.healthy.out || !r.c.other_answers.empty()) << "warnings missing";
    const bool other = std::find(r.c.other_answers.begin(), r.c.other_answers.end(), end.packets) !=
                       r.c.other_answers.end();
    EXPECT_TRUE(end.packets == r.healthy.packets || other)
        << "a run that ended normally answered otherwise";
    return true;
  }
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_TRUE(end.aborted) << "ended without an abort";
  EXPECT_TRUE(kind.abort_codes.count(end.abort_code) > 0) << "abort code " << end.abort_code;
  EXPECT_TRUE(answered_as_far_as(r, end)) << "answered otherwise before the abort";
  if (kind.consoles.empty()) {
    EXPECT_EQ(end.err, "");
  } else {
    EXPECT_TRUE(said_only(kind, end.err, kind.consoles.count("") > 0)) << "console: " << end.err;
  }
  return false;
}

class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryFailingPlatformCallLeavesTheOldFileOrTheWholeNewOne) {
  const SweptRequest r = swept_request(GetParam());
  ASSERT_FALSE(HasFailure());
  // The fault points of each kind: the calls the healthy request makes.
  std::vector<int> points;
  (void)run_scripted_server(r.c.files, script_of(r, r.length), {}, [&](CapturingPlatform& p) {
    for (const FaultKind& kind : fault_kinds()) points.push_back(kind.calls(p));
  });
  std::cout << GetParam() << ", runs (fault points + 1) of each fault, once and from then on:";
  for (std::size_t k = 0; k < fault_kinds().size(); ++k) {
    const FaultKind& kind = fault_kinds()[k];
    for (const Persistence persistence : {Persistence::once, Persistence::from_then_on}) {
      const int runs = counted_fault_loop(kind.name, points[k] + 1, points[k], [&](int n) {
        return check_faulted_run(r, kind, fault_list(kind, n, persistence));
      });
      if (persistence == Persistence::once) {
        std::cout << " " << kind.name << (*kind.error ? std::string(":") + kind.error : "") << " "
                  << runs;
      }
      if (HasFailure()) return;
    }
  }
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Requests, FaultSweep, ::testing::ValuesIn(sweep_case_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace kesto::testing
