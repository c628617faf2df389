#include "tests/support/waits.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits in poll until fd is readable or the deadline has passed; a signal
// that interrupts the wait does not shorten it.
bool readable_before(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Reads the events queued on the inotify descriptor, which only say that
// something changed: the caller looks again.
void drain(int watch) {
  alignas(inotify_event) char buffer[4096];
  while (read(watch, buffer, sizeof buffer) > 0) {
  }
}

// Until check() holds, at most until the deadline: check() is first called
// once the watch is set, and again after every change it reports, so no
// change between a look and the wait goes unseen. The watch is closed.
bool wait_on_watch(int watch, Clock::time_point deadline, const std::function<bool()>& check) {
  bool held = false;
  for (;;) {
    held = check();
    if (held || !readable_before(watch, deadline)) break;
    drain(watch);
  }
  close(watch);
  return held;
}

// An inotify descriptor watching path for events; -1 (and errno) when it
// cannot be had.
int watch_of(const std::string& path, std::uint32_t events) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  if (inotify_add_watch(watch, path.c_str(), events) < 0) {
    const int error = errno;
    close(watch);
    errno = error;
    return -1;
  }
  return watch;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where /proc has no syscall file of a thread: whether it sleeps (state S).
bool asleep(const std::string& task) {
  std::FILE* file = std::fopen((task + "/stat").c_str(), "r");
  if (file == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  return after_name != nullptr && after_name[1] == ' ' && after_name[2] == 'S';
}

bool same_call(long seen, long wanted) {
  if (seen == wanted) return true;
#ifdef SYS_poll
  if ((seen == SYS_poll && wanted == SYS_ppoll) || (seen == SYS_ppoll && wanted == SYS_poll))
    return true;
#endif
  return false;
}

// An address of /proc/net/tcp or tcp6 ("0100007F:1F90": the address as the
// kernel holds it, in 32-bit words printed in hex, then the port) as text.
std::string address_text(const std::string& hex, int family) {
  const std::size_t words = family == AF_INET ? 1 : 4;
  std::uint32_t address[4] = {};
  for (std::size_t i = 0; i < words && hex.size() >= 8 * (i + 1); ++i) {
    address[i] = static_cast<std::uint32_t>(std::stoul(hex.substr(8 * i, 8), nullptr, 16));
  }
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, address, text, sizeof text);
  return text;
}

constexpr const char* kTcpListen = "0A";  // TCP_LISTEN in /proc/net/tcp

}  // namespace

int ChildEnd::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

ChildEnd wait_for_child(pid_t pid, Patience patience) {
  ChildEnd end;
  // The pidfd becomes readable when the child ends: the wait blocks on
  // that, and still leaves the child to waitpid.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    ADD_FAILURE() << "pidfd_open of process " << pid << ": " << std::strerror(errno);
  } else {
    end.in_time = readable_before(fd, Clock::now() + patience);
    close(fd);
  }
  if (!end.in_time) kill(pid, SIGKILL);
  pid_t reaped;
  do {
    reaped = waitpid(pid, &end.raw, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) ADD_FAILURE() << "waitpid of process " << pid << ": " << std::strerror(errno);
  return end;
}

bool wait_for_path(const std::string& path, Patience patience, struct stat* info) {
  const auto deadline = Clock::now() + patience;
  const int watch = watch_of(directory_of(path), IN_CREATE | IN_MOVED_TO);
  if (watch < 0) return false;
  struct stat found;
  const bool there =
      wait_on_watch(watch, deadline, [&] { return lstat(path.c_str(), &found) == 0; });
  if (there && info != nullptr) *info = found;
  return there;
}

bool wait_for_contents(const std::string& path,
                       const std::function<bool(const std::string& contents)>& done,
                       Patience patience, std::string* contents) {
  const auto deadline = Clock::now() + patience;
  const int watch = watch_of(path, IN_MODIFY | IN_CLOSE_WRITE);
  if (watch < 0) return false;
  std::string last;
  const bool held = wait_on_watch(watch, deadline, [&] {
    last = read_file(path);
    return done(last);
  });
  if (contents != nullptr) *contents = last;
  return held;
}

bool yield_until(const std::function<bool()>& condition, Patience patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

pid_t this_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool SleepingCall::is(long wanted, int fd) const {
  if (number == -1) return true;
  return same_call(number, wanted) && (fd < 0 || first == static_cast<unsigned long>(fd));
}

std::optional<SleepingCall> sleeping_call(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  std::FILE* file = std::fopen((task + "/syscall").c_str(), "r");
  if (file == nullptr) {
    if (asleep(task)) return SleepingCall{};
    return std::nullopt;
  }
  // "running" while it runs; "-1 ..." while it sleeps outside a call.
  SleepingCall call;
  const bool read = std::fscanf(file, "%ld %lx", &call.number, &call.first) == 2;
  std::fclose(file);
  if (!read || call.number < 0) return std::nullopt;
  return call;
}

bool wait_until_asleep_in(pid_t thread, long number, int fd, Patience patience) {
  return yield_until(
      [&] {
        const std::optional<SleepingCall> call = sleeping_call(thread);
        return call && call->is(number, fd);
      },
      patience);
}

std::vector<std::string> tcp_listeners(int port) {
  std::vector<std::string> found;
  for (const auto& [table_path, family] :
       {std::pair{"/proc/net/tcp", AF_INET}, std::pair{"/proc/net/tcp6", AF_INET6}}) {
    std::ifstream table(table_path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      // sl local_address rem_address st ...
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != kTcpListen) continue;
      const std::size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      found.push_back(address_text(local.substr(0, colon), family));
    }
  }
  return found;
}

}  // namespace kesto::testing
