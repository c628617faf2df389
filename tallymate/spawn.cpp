#include "tallymate/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kesto::tallymate {
namespace {

constexpr int kServerFd = 3;
constexpr const char* kServerName = "kesto";
constexpr auto kWaitPause = std::chrono::milliseconds(5);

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

ServerEnd wait_for_server(pid_t pid, int timeout_ms) {
  ServerEnd end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return end;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.killed_by_us = true;
      break;
    }
    std::this_thread::sleep_for(kWaitPause);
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
