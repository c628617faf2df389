#include "link/ending_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace kesto {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t signal_arrived = 0;
volatile sig_atomic_t handlers_installed = 0;
// The self-pipe: the handler writes a byte to it, and every wait watches its
// reading end beside the link, so a signal that comes after the check of
// signal_arrived still ends the wait. -1: none (the waits then block the
// signals around the check instead).
int signal_pipe[2] = {-1, -1};

// The streams that the handler ends. A watch is claimed (busy) while its
// descriptors are filled in, and only one in use is reached by the handler;
// lock-free atomics, which a handler may read.
enum WatchState : int { kFree = 0, kBusy = 1, kInUse = 2 };
struct Watch {
  std::atomic<int> state{kFree};
  std::atomic<int> read_fd{-1};
  std::atomic<int> write_fd{-1};
  std::atomic<bool> sockets{false};
};
constexpr int kWatches = 32;
Watch watches[kWatches];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The descriptor put in place of a watched stream that is no socket: the
// reading end of a pipe whose writing end is closed, so that a read finds
// the end of the stream at once, and a write fails (EBADF). -1: not made yet.
std::atomic<int> dead_fd{-1};

int make_dead_fd() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[1]);
  int expected = -1;
  if (!dead_fd.compare_exchange_strong(expected, fds[0])) ::close(fds[0]);  // made meanwhile
  return dead_fd.load();
}

// shutdown() and dup2() are async-signal-safe.
void end_stream(const Watch& watch) {
  const int read_fd = watch.read_fd.load();
  const int write_fd = watch.write_fd.load();
  if (watch.sockets.load()) {
    (void)shutdown(read_fd, SHUT_RDWR);
    if (write_fd != read_fd) (void)shutdown(write_fd, SHUT_RDWR);
    return;
  }
  const int dead = dead_fd.load();
  (void)dup2(dead, read_fd);
  if (write_fd != read_fd) (void)dup2(dead, write_fd);
}

// An assignment to a sig_atomic_t, the ends of the watched streams and a
// write(), which a signal handler may do; errno is kept for the code that
// the signal interrupted.
void record_signal(int) {
  const int saved = errno;
  signal_arrived = 1;
  for (const Watch& watch : watches) {
    if (watch.state.load() == kInUse) end_stream(watch);
  }
  if (signal_pipe[1] >= 0) {
    const ssize_t ignored = write(signal_pipe[1], "", 1);
    (void)ignored;
  }
  errno = saved;
}

constexpr nfds_t kMaxWatched = 7;  // descriptors of one wait beside the pipe

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kEndingSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

void end_links_on_signals() {
  if (handlers_installed) return;
  // Never drained: once a signal has come, every later wait ends at once.
  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe[0] = signal_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
  for (const int number : kEndingSignals) sigaction(number, &action, nullptr);
  handlers_installed = 1;
}

bool ending_signal_arrived() {
  return signal_arrived != 0;
}

int end_on_signal(int read_fd, int write_fd, bool sockets) {
  if (read_fd < 0 || write_fd < 0) return -1;
  if (!sockets && dead_fd.load() < 0 && make_dead_fd() < 0) return -1;
  for (int i = 0; i < kWatches; ++i) {
    Watch& watch = watches[i];
    int expected = kFree;
    if (!watch.state.compare_exchange_strong(expected, kBusy)) continue;
    watch.read_fd.store(read_fd);
    watch.write_fd.store(write_fd);
    watch.sockets.store(sockets);
    watch.state.store(kInUse);
    return i;
  }
  return -1;
}

void forget_on_signal(int watch) {
  if (watch >= 0 && watch < kWatches) watches[watch].state.store(kFree);
}

namespace {

// The wait with the self-pipe: one system call.
int poll_with_pipe(pollfd* fds, nfds_t count, int timeout_ms) {
  if (signal_arrived) {
    errno = EINTR;
    return -1;
  }
  pollfd watched[kMaxWatched + 1];
  for (nfds_t i = 0; i < count; ++i) watched[i] = fds[i];
  watched[count] = pollfd{signal_pipe[0], POLLIN, 0};
  const int ready = ::poll(watched, count + 1, timeout_ms);
  if (ready < 0) return ready;
  if (watched[count].revents != 0 || signal_arrived) {
    errno = EINTR;
    return -1;
  }
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = watched[i].revents;
  return ready;
}

}  // namespace

int poll_unless_ended(pollfd* fds, nfds_t count, int timeout_ms) {
  if (!handlers_installed) return ::poll(fds, count, timeout_ms);
  if (signal_pipe[0] >= 0 && count <= kMaxWatched) return poll_with_pipe(fds, count, timeout_ms);
  const sigset_t ending = ending_signal_set();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  if (signal_arrived) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = EINTR;
    return -1;
  }
  sigset_t during = before;
  for (const int number : kEndingSignals) sigdelset(&during, number);
  timespec limit{};
  if (timeout_ms >= 0) {
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  }
  const int ready = ppoll(fds, count, timeout_ms >= 0 ? &limit : nullptr, &during);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return ready;
}

}  // namespace kesto
