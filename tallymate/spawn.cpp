#include "tallymate/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

extern char** environ;

namespace kesto::tallymate {
namespace {

constexpr int kServerFd = 3;
constexpr const char* kServerName = "kesto";
// The timer of the waitpid wait fires again this often after the time
// limit, in case its first signal came just before waitpid blocked.
constexpr int kAlarmRepeatMicroseconds = 50'000;

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

bool executable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_server_binary() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = self.parent_path() / kServerName;
    if (executable(beside)) return beside.string();
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / kServerName;
    if (executable(candidate)) return candidate.string();
  }
  return "";
}

SpawnedServer spawn_server(const std::string& binary, const std::string& directory,
                           std::string& error) {
  SpawnedServer server;
  // The exec failure travels back through a close-on-exec pipe, made first
  // so that the server's descriptor never lands on its writing end.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return server;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make a socket pair: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return server;
  }
  // Without a console of its own the server prints to our standard error,
  // as it is.
  const int console = ::memfd_create("kesto-console", MFD_CLOEXEC);
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KSLINK=", 7) != 0) env.emplace_back(*e);
  }
  env.push_back("KSLINK=fd:" + std::to_string(kServerFd));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    int failure = 0;
    if (::chdir(directory.c_str()) != 0) {
      failure = errno;
    } else {
      if (console >= 0) {
        ::dup2(console, 1);
        ::dup2(console, 2);
      } else {
        ::dup2(2, 1);  // the server's console goes to our standard error
      }
      if (pair[1] == kServerFd) {
        ::fcntl(kServerFd, F_SETFD, 0);
      } else {
        ::dup2(pair[1], kServerFd);
      }
      ::execve(program.c_str(), argv, envp.data());
      failure = -errno;
    }
    const ssize_t ignored = ::write(report[1], &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
  }
  ::close(pair[1]);
  ::close(report[1]);
  if (pid < 0) {
    error = std::string("cannot start the server: ") + std::strerror(errno);
    ::close(pair[0]);
    ::close(report[0]);
    if (console >= 0) ::close(console);
    return server;
  }
  int failure = 0;
  const ssize_t got = ::read(report[0], &failure, sizeof failure);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    error = failure > 0 ? "cannot enter " + directory + ": " + std::strerror(failure)
                        : "cannot run " + binary + ": " + std::strerror(-failure);
    ::waitpid(pid, nullptr, 0);
    ::close(pair[0]);
    if (console >= 0) ::close(console);
    return server;
  }
  server.pid = pid;
  server.link = std::make_unique<StreamLink>(pair[0], pair[0]);
  server.console_fd = console;
  return server;
}

ServerConsole::~ServerConsole() {
  if (fd_ >= 0) ::close(fd_);
}

ServerConsole& ServerConsole::operator=(ServerConsole&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    read_ = std::exchange(other.read_, 0);
  }
  return *this;
}

std::string ServerConsole::forward() {
  if (fd_ < 0) return "";
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::pread(fd_, chunk, sizeof chunk, read_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read_ += n;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.empty()) return "";
  // The server has made its console text visible already.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  const std::size_t first = start == std::string::npos ? 0 : start + 1;
  return text.substr(first, end + 1 - first);
}

namespace {

// Whether the process ended before the deadline: its pidfd becomes readable
// when it ends, and poll waits for that or the time limit in one call.
// nullopt when there is no pidfd (a kernel before Linux 5.3, or a sandbox
// that refuses the call); the process is not reaped.
std::optional<bool> ended_by(pid_t pid, Clock::time_point deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&watched, 1, milliseconds_until(deadline))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (ready < 0) return std::nullopt;
  return ready > 0;
}

void interrupt_only(int) {}

// A blocking waitpid that SIGALRM interrupts at the deadline (no
// SA_RESTART: the call fails with EINTR). The previous handler and timer
// are put back. -1 with errno when the wait failed; 0 at the deadline.
pid_t reaped_by(pid_t pid, Clock::time_point deadline, int& status) {
  struct sigaction action {};
  action.sa_handler = interrupt_only;
  sigemptyset(&action.sa_mask);
  struct sigaction previous_action {};
  ::sigaction(SIGALRM, &action, &previous_action);
  itimerval timer{};
  const int left_ms = milliseconds_until(deadline);
  timer.it_value.tv_sec = left_ms / 1000;
  timer.it_value.tv_usec = left_ms % 1000 * 1000 + 1;  // never 0, which stops the timer
  timer.it_interval.tv_usec = kAlarmRepeatMicroseconds;
  itimerval previous_timer{};
  ::setitimer(ITIMER_REAL, &timer, &previous_timer);
  pid_t done = 0;
  for (;;) {
    done = ::waitpid(pid, &status, 0);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      done = 0;
      break;
    }
  }
  const int saved = errno;
  ::setitimer(ITIMER_REAL, &previous_timer, nullptr);
  ::sigaction(SIGALRM, &previous_action, nullptr);
  errno = saved;
  return done;
}

}  // namespace

ServerEnd wait_for_server(pid_t pid, int timeout_ms, ServerWait how) {
  ServerEnd end;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  std::optional<bool> ended = how == ServerWait::pidfd ? ended_by(pid, deadline) : std::nullopt;
  pid_t done = 0;
  if (ended.value_or(false)) {
    // It has ended: waitpid only reaps it.
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  } else if (!ended) {
    done = reaped_by(pid, deadline, status);
  }
  if (done < 0) return end;
  if (done == 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.killed_by_us = true;
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::string unexplained_end(const ServerEnd& end, int expected_status, pid_t pid) {
  const std::string who = "the server (kesto, process " + std::to_string(pid) + ")";
  if (end.killed_by_us) return who + " did not end with the link and was killed";
  if (end.signal != 0) {
    return who + " was killed by signal " + std::to_string(end.signal) + " (" +
           strsignal(end.signal) + ")";
  }
  if (end.exited && end.status != expected_status) {
    return who + " ended with status " + std::to_string(end.status) + ", not " +
           std::to_string(expected_status);
  }
  return "";
}

}  // namespace kesto::tallymate
