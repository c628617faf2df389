#include "platform/child_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/file_lock.h"

extern char** environ;

namespace kesto {
namespace {

// How often a child is looked at where the kernel gives no pidfd.
constexpr int kPollStepMs = 10;

// The signals the server changes for itself; the child gets their defaults.
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

bool executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The server's environment without KESTO_LOCK_FD, and the child's own when it keeps a lock.
std::vector<std::string> child_environment(bool keeps_lock) {
  const std::string variable = std::string(kInheritedLockVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, variable.c_str(), variable.size()) != 0) env.emplace_back(*e);
  }
  if (keeps_lock) env.push_back(variable + std::to_string(kChildKeptFd));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The spawn's file actions: the kept descriptor moved to 3 first (it may be
// any number, 0 to 2 included), then /dev/null as standard input, then every
// other descriptor above the standard ones closed. glibc clears FD_CLOEXEC
// of a descriptor duplicated onto itself.
int file_actions(posix_spawn_file_actions_t& actions, int keep_fd) {
  int r = 0;
  if (keep_fd >= 0) r = posix_spawn_file_actions_adddup2(&actions, keep_fd, kChildKeptFd);
  if (r == 0) r = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int first_closed = keep_fd >= 0 ? kChildKeptFd + 1 : kChildKeptFd;
  if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
  return r;
}

// A process group of its own (so that it and what it starts can be ended
// together, and a terminal's signals meant for the server do not reach
// it), no blocked signals, and the defaults of the server's handled ones.
int spawn_attributes(posix_spawnattr_t& attributes) {
  sigset_t none, defaulted;
  sigemptyset(&none);
  sigemptyset(&defaulted);
  for (const int s : kDefaultedSignals) sigaddset(&defaulted, s);
  int r = posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (r == 0) r = posix_spawnattr_setpgroup(&attributes, 0);
  if (r == 0) r = posix_spawnattr_setsigmask(&attributes, &none);
  if (r == 0) r = posix_spawnattr_setsigdefault(&attributes, &defaulted);
  return r;
}

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

ProgramEnd end_of(int raw) {
  ProgramEnd end;
  end.ended = true;
  if (WIFEXITED(raw)) end.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) end.signal = WTERMSIG(raw);
  return end;
}

// Whether the child has ended, without reaping it: its pid (and so its
// process group's id) stays taken until it is reaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // no such child: nothing to wait for
  }
  return info.si_pid == pid;
}

}  // namespace

std::string find_program(const std::string& argv0, const std::string& path) {
  if (argv0.empty()) return "";
  if (argv0.find('/') != std::string::npos) return executable_file(argv0) ? argv0 : "";
  std::stringstream directories(path);
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty entry of PATH is the current directory, as execvp takes it.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + argv0;
    if (executable_file(candidate)) return candidate;
  }
  return "";
}

ChildPrograms::~ChildPrograms() {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].pid > 0) (void)kill(static_cast<int>(i));
  }
}

ProgramStart ChildPrograms::start(const std::vector<std::string>& argv, int keep_fd) {
  const char* path_variable = std::getenv("PATH");
  const std::string file =
      find_program(argv.front(), path_variable != nullptr ? path_variable : "/usr/bin:/bin");
  if (file.empty()) return ProgramStart{-1, ENOENT};
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(keep_fd >= 0);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (const int r = posix_spawn_file_actions_init(&actions); r != 0) return ProgramStart{-1, r};
  if (const int r = posix_spawnattr_init(&attributes); r != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ProgramStart{-1, r};
  }
  pid_t pid = -1;
  int r = file_actions(actions, keep_fd);
  if (r == 0) r = spawn_attributes(attributes);
  if (r == 0) {
    r = posix_spawn(&pid, file.c_str(), &actions, &attributes, arg_pointers.data(),
                    env_pointers.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (r != 0) return ProgramStart{-1, r};

  Child child;
  child.pid = pid;
  child.pidfd.reset(pidfd_of(pid));
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].pid <= 0) {
      children_[i] = std::move(child);
      return ProgramStart{static_cast<int>(i), 0};
    }
  }
  children_.push_back(std::move(child));
  return ProgramStart{static_cast<int>(children_.size() - 1), 0};
}

ChildPrograms::Child* ChildPrograms::find(int program) {
  if (program < 0 || static_cast<std::size_t>(program) >= children_.size()) return nullptr;
  Child& child = children_[static_cast<std::size_t>(program)];
  return child.pid > 0 ? &child : nullptr;
}

ProgramEnd ChildPrograms::wait(int program, int wait_ms) {
  Child* child = find(program);
  if (child == nullptr) return ProgramEnd{true, -1, 0};
  if (child->pidfd.valid()) {
    pollfd watched{child->pidfd.get(), POLLIN, 0};
    const int n = ::poll(&watched, 1, wait_ms);
    if (n <= 0) return ProgramEnd{};  // the wait ran out, or a signal came
  } else {
    // No pidfd: looked at every few milliseconds, for as long.
    for (int waited = 0; !has_ended(child->pid); waited += kPollStepMs) {
      if (waited >= wait_ms) return ProgramEnd{};
      const timespec step{0, kPollStepMs * 1000000L};
      if (::nanosleep(&step, nullptr) != 0) return ProgramEnd{};
    }
  }
  if (!has_ended(child->pid)) return ProgramEnd{};
  return reap(program);
}

void ChildPrograms::terminate(int program) {
  if (Child* child = find(program)) ::kill(-child->pid, SIGTERM);
}

ProgramEnd ChildPrograms::kill(int program) {
  Child* child = find(program);
  if (child == nullptr) return ProgramEnd{true, -1, 0};
  ::kill(-child->pid, SIGKILL);
  return reap(program);
}

// The child's process group is killed while its leader, ended or not, still
// holds the group's id: no other process can have taken it.
ProgramEnd ChildPrograms::reap(int program) {
  Child& child = children_[static_cast<std::size_t>(program)];
  ::kill(-child.pid, SIGKILL);
  int raw = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(child.pid, &raw, 0);
  } while (done < 0 && errno == EINTR);
  const ProgramEnd end = done == child.pid ? end_of(raw) : ProgramEnd{true, -1, 0};
  child = Child{};
  return end;
}

}  // namespace kesto
