// Test helpers of kesto-ical as a binary: a run in a directory of the test's
// own, with a clean environment, its output gathered.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kesto::ical::testing {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// The environment of a run: the test's directory as HOME and state home,
// one zone, one locale, a fixed DTSTAMP; the lock directory and the
// sanitizers' options of the test itself.
inline std::vector<std::string> environment_of(const std::string& dir,
                                               const std::vector<std::string>& more) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", "HOME=" + dir, "XDG_STATE_HOME=" + dir + "/state",
      "TZ=Europe/Berlin",   "LC_ALL=C",    "SOURCE_DATE_EPOCH=0"};
  for (const char* name : {"XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// Starts kesto-ical in dir with args; its standard output goes to out_fd, its
// standard error to err_fd.
inline pid_t start(const std::string& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, int out_fd, int err_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv{const_cast<char*>(KESTO_ICAL_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY);
  if (chdir(dir.c_str()) != 0 || in < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0) {
    _exit(127);
  }
  execve(KESTO_ICAL_BINARY, argv.data(), envp.data());
  _exit(127);
}

inline int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs kesto-ical in dir and waits for its end.
inline Ran run_ical(const std::string& dir, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
  const std::string out = dir + "/.out", err = dir + "/.err";
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Ran r;
  r.status = wait_for(start(dir, args, environment_of(dir, env), o, e));
  ::close(o);
  ::close(e);
  r.out = kesto::testing::read_file(out);
  r.err = kesto::testing::read_file(err);
  return r;
}

}  // namespace kesto::ical::testing
