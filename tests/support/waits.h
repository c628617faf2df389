// The tests' waits for events, never for time. Each blocks on the event
// itself (a child's pidfd, an inotify watch) or, where the kernel gives
// nothing to block on (the state of a thread), looks again after a yield.
// Each is bounded by a patience, after which it gives up and the test fails
// on its result instead of hanging; a patience is long, since only a fault
// ever reaches it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kesto::testing {

using Patience = std::chrono::milliseconds;

// How a child process ended.
struct ChildEnd {
  bool in_time = false;  // it ended by itself within the patience
  int raw = 0;           // its wait status, as waitpid gives it
  // Its exit status, 128 + N after signal N (SIGKILL when it was killed).
  int code() const;
};

// Blocks until the child pid (one the caller started and has not reaped)
// ends, at most patience; a child that still runs then is killed (SIGKILL
// to pid). Either way it has been reaped on return. A kernel without
// pidfd_open fails the test, and the child is killed at once.
ChildEnd wait_for_child(pid_t pid, Patience patience);

// Blocks until something is at path (as lstat finds it: created, bound or
// moved there), at most patience; info, when given, is what lstat found.
// False when nothing came, or when the directory of path cannot be watched.
bool wait_for_path(const std::string& path, Patience patience, struct stat* info = nullptr);

// Blocks until done holds for the contents of the file at path, reading the
// file again after each change to it, at most patience. contents, when
// given, is what was read last. False when done never held, or the file
// cannot be watched.
bool wait_for_contents(const std::string& path,
                       const std::function<bool(const std::string& contents)>& done,
                       Patience patience, std::string* contents = nullptr);

// Yields until condition holds, at most patience: for a state the kernel
// gives no event of. Whether it held.
bool yield_until(const std::function<bool()>& condition, Patience patience);

// The kernel's id of the calling thread, for the looks below.
pid_t this_thread_id();

// The system call a thread of this process is asleep in, as /proc shows it.
struct SleepingCall {
  long number = -1;         // -1: the thread sleeps, in a call /proc does not show
  unsigned long first = 0;  // the call's first argument
  // Whether it is that call (poll stands for ppoll, and the other way
  // round) on fd (-1: any first argument); a call /proc does not show
  // counts as any call.
  bool is(long wanted, int fd = -1) const;
};

// What the thread is asleep in; nullopt while it runs (or is gone).
std::optional<SleepingCall> sleeping_call(pid_t thread);

constexpr Patience kThreadPatience = std::chrono::seconds(10);

// Yields until the thread sleeps in the system call `number` on fd (see
// SleepingCall::is), at most patience. Whether it was seen there.
bool wait_until_asleep_in(pid_t thread, long number, int fd = -1,
                          Patience patience = kThreadPatience);

// The addresses (numeric: "127.0.0.1", "::1", "0.0.0.0", "::") on which TCP
// sockets listen on the port now (/proc/net/tcp and tcp6), in that order.
std::vector<std::string> tcp_listeners(int port);

}  // namespace kesto::testing
