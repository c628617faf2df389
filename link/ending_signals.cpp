#include "link/ending_signals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace kesto {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t signal_arrived = 0;
volatile sig_atomic_t handlers_installed = 0;

// Only an assignment to a sig_atomic_t: nothing here that a signal handler
// may not do.
void record_signal(int) {
  signal_arrived = 1;
}

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kEndingSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

void end_links_on_signals() {
  if (handlers_installed) return;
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

int poll_unless_ended(pollfd* fds, nfds_t count, int timeout_ms) {
  if (!handlers_installed) return ::poll(fds, count, timeout_ms);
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
