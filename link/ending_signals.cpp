#include "link/ending_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

// An assignment to a sig_atomic_t and a write(), which a signal handler may
// do; errno is kept for the code that the signal interrupted.
void record_signal(int) {
  signal_arrived = 1;
  if (signal_pipe[1] >= 0) {
    const int saved = errno;
    const ssize_t ignored = write(signal_pipe[1], "", 1);
    (void)ignored;
    errno = saved;
  }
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
