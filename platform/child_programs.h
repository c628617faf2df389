// The programs the real platform starts for the server (Platform::
// start_program: the sync program of KSSYNC): each in a process group of its
// own, known by a small handle, waited for with a bound, and ended with what
// it left running.
//
// A child gets nothing of the server but its environment, its current
// directory and its console: standard input is /dev/null, standard output
// and error are the server's, every other descriptor is closed but the one
// it is given to keep (a lock's, file_lock.h), which it finds as descriptor
// 3 and named by KESTO_LOCK_FD. Every signal has its default disposition in
// it and none is blocked (the server ignores SIGPIPE and SIGXFSZ and handles
// SIGINT, SIGTERM and SIGHUP for itself).
//
// Once the child has ended, whatever is left of its process group (a
// program it started in the background, which could still hold the lock) is
// killed before the child is reaped, so nothing it started runs on after
// the server has let the lock go.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kesto {

// start: the handle (>= 0), or -1 with the errno of why the program could not
// be started (ENOENT: no such program on PATH).
struct [[nodiscard]] ProgramStart {
  int program = -1;
  int error = 0;
  bool ok() const { return program >= 0; }
};

// wait and kill: whether the program has ended and how. Once ended, its
// handle is let go.
struct [[nodiscard]] ProgramEnd {
  bool ended = false;  // false: it still runs
  int status = -1;     // its exit status, when it exited
  int signal = 0;      // the signal that ended it, when one did
};

// The descriptor a child finds its inherited one on.
inline constexpr int kChildKeptFd = 3;

class ChildPrograms {
 public:
  ChildPrograms() = default;
  ~ChildPrograms();  // kills and reaps every child still known
  ChildPrograms(const ChildPrograms&) = delete;
  ChildPrograms& operator=(const ChildPrograms&) = delete;

  // Starts argv[0] (looked up on PATH when it has no "/") with argv. keep_fd
  // >= 0: the descriptor the child keeps (above), with
  // KESTO_LOCK_FD=3 in its environment; any KESTO_LOCK_FD of the server's
  // own is not passed on. REQUIRES: argv is not empty.
  ProgramStart start(const std::vector<std::string>& argv, int keep_fd);
  // Waits up to wait_ms for the program to end; a signal that arrives ends
  // the wait early (ended false).
  ProgramEnd wait(int program, int wait_ms);
  // Asks the program and its process group to end (SIGTERM).
  void terminate(int program);
  // Kills the program and its process group (SIGKILL) and reaps it.
  ProgramEnd kill(int program);

 private:
  struct Child {
    pid_t pid = -1;
    UniqueFd pidfd;  // readable once the child has ended; invalid without pidfd_open
  };
  Child* find(int program);
  ProgramEnd reap(int program);

  std::vector<Child> children_;  // index = handle
};

// The file that argv0 names, looked up in the directories of path (a
// PATH value) when it has no "/": the first executable regular file; ""
// when there is none.
std::string find_program(const std::string& argv0, const std::string& path);

}  // namespace kesto
