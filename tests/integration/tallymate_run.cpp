/*
 * Starts programs as child processes with fork and execve, giving them only the arguments and
 * environment built here from the caller's values. A one-shot run feeds standard input through a
 * pipe, sends output to scratch files, then waits and reads those files back. A server instead
 * runs on beside the test until its status is asked for or its object is destroyed. Both build
 * their argument and environment arrays before the fork, so the child has only system calls left
 * to make.
 */
#include "tests/integration/tallymate_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

constexpr std::chrono::seconds kGiveUp{120};

// The result points into the strings' own buffers, so they must outlive it unchanged; the null at
// the end is what execve stops at.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_strings(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::map<std::string, std::string> clean_environment(const std::string& home) {
  std::map<std::string, std::string> env;
  // A variable that is unset here stays absent instead of becoming an empty string.
  for (const char* keep : {"PATH", "TMPDIR", "LOCPATH"}) {
    if (const char* value = std::getenv(keep)) env[keep] = value;
  }
  env["HOME"] = home;
  env["LC_ALL"] = "C";
  // Sanitizer reports must not look like an exit status of the programs.
  env["ASAN_OPTIONS"] = "exitcode=86:detect_leaks=1";
  env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=87:print_stacktrace=1";
  return env;
}

CommandResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const std::string& scratch, int stderr_fd) {
  CommandResult result;
  const std::string out_path = scratch + "/.stdout";
  const std::string err_path = scratch + "/.stderr";
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = environment_strings(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  int keys[2];
  // Close-on-exec drops the child's copy of the write end at execve; with it open, the program
  // would never see the end of its input.
  if (pipe2(keys, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(keys[0], 0);
    dup2(out, 1);
    dup2(stderr_fd >= 0 ? stderr_fd : err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit keeps the child from flushing stdio buffers copied
    // from the test.
    _exit(127);
  }
  // With no reader left but the child, a write after its end fails instead of blocking on a full
  // pipe.
  close(keys[0]);
  // The child may end without reading everything: no SIGPIPE for us.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(keys[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Must come before the wait: a program that reads to the end of its input would otherwise hang
  // until the limit.
  close(keys[1]);
  // A program that hangs fails its test instead of holding the suite: it is
  // killed after this long (no test needs more than seconds).
  const ChildEnd end = wait_for_child(pid, kGiveUp);
  if (!end.in_time) ADD_FAILURE() << program << " did not end within " << kGiveUp.count() << " s";
  result.status = end.code();
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

SocketServer::SocketServer(const std::string& binary, const std::string& argument,
                           const std::string& directory, const std::string& socket,
                           const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv_strings{binary};
  if (!argument.empty()) argv_strings.push_back(argument);
  std::map<std::string, std::string> full = env;
  full["KSLINK"] = "unix:" + socket;
  std::vector<std::string> env_strings = environment_strings(full);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Changing directory comes first, so a relative binary path is resolved from there too; 120
    // tells this failure from 127, a failed execve.
    if (chdir(directory.c_str()) != 0) _exit(120);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

SocketServer::~SocketServer() {
  // A status other than -1 means wait() has already dealt with the child, whose pid may since
  // belong to another process.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int SocketServer::wait() {
  if (status_ != -1 || pid_ <= 0) return status_;
  // A server that never got its client would wait for ever: after this long
  // it is killed and the test fails on its status instead of hanging.
  const ChildEnd end = wait_for_child(pid_, std::chrono::seconds(30));
  if (!end.in_time) ADD_FAILURE() << "the server did not end";
  // -2 differs from the initial -1, so a timeout also counts as finished for later calls and the
  // destructor.
  status_ = end.in_time ? end.code() : -2;
  return status_;
}

}  // namespace kesto::testing
