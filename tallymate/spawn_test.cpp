/*
 * Forks real children that exit, die by a signal or block, and checks what wait_for_server reports
 * about them. start() hands the test the writing end of a pipe, and a blocked child waits as long
 * as that end stays open, so its test closes it only after the wait. Two tests hold both
 * ServerWait ways to the same expectations; the last checks that the timer way leaves the SIGALRM
 * handler and timer as it found them.
 */
#include "tallymate/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kesto::tallymate {
namespace {

// A child that ends as told; one that never ends reads a pipe whose writing
// end only the parent holds, until it is killed.
enum class Child { exits_3, killed_by_term, never_ends };

pid_t start(Child what, int& hold) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[1]);
    if (what == Child::exits_3) ::_exit(3);
    if (what == Child::killed_by_term) ::raise(SIGTERM);
    char byte;
    // read gives 0 once no writing end is open, so the child also ends if the test process dies;
    // its own copy is closed above, or it would keep itself waiting.
    while (::read(pipe_fds[0], &byte, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(pipe_fds[0]);
  hold = pipe_fds[1];
  return pid;
}

std::string name_of(ServerWait how) {
  return how == ServerWait::pidfd ? "pidfd" : "alarm";
}

TEST(WaitForServer, TellsHowTheServerEndedAndKillsOneThatDoesNot) {
  struct Case {
    Child child;
    int timeout_ms;
    bool exited;
    int status;
    int signal;
    bool killed_by_us;
  };
  const Case cases[] = {
      {Child::exits_3, 10'000, true, 3, 0, false},
      {Child::killed_by_term, 10'000, false, 0, SIGTERM, false},
      {Child::never_ends, 50, false, 0, SIGKILL, true},
  };
  for (const ServerWait how : {ServerWait::pidfd, ServerWait::alarm}) {
    for (const Case& c : cases) {
      int hold = -1;
      const pid_t pid = start(c.child, hold);
      ASSERT_GT(pid, 0);
      const ServerEnd end = wait_for_server(pid, c.timeout_ms, how);
      ::close(hold);
      const std::string what = name_of(how) + " child " + std::to_string(static_cast<int>(c.child));
      EXPECT_EQ(end.exited, c.exited) << what;
      EXPECT_EQ(end.status, c.status) << what;
      EXPECT_EQ(end.signal, c.signal) << what;
      EXPECT_EQ(end.killed_by_us, c.killed_by_us) << what;
      // Reaped: nothing is left to wait for.
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << what;
    }
  }
}

TEST(WaitForServer, AServerReapedAlreadyGivesAnEmptyEnd) {
  for (const ServerWait how : {ServerWait::pidfd, ServerWait::alarm}) {
    int hold = -1;
    const pid_t pid = start(Child::exits_3, hold);
    ASSERT_GT(pid, 0);
    ::close(hold);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    // waitpid fails with ECHILD in both ways: a pid that is gone yields no pidfd, so the pidfd way
    // falls back to the timer wait.
    const ServerEnd end = wait_for_server(pid, 1000, how);
    EXPECT_FALSE(end.exited || end.killed_by_us || end.signal != 0) << name_of(how);
  }
}

int g_alarms = 0;
void count_alarm(int) {
  ++g_alarms;
}

TEST(WaitForServer, TheTimerWaitPutsBackTheAlarmItBorrowed) {
  struct sigaction mine {};
  mine.sa_handler = count_alarm;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGALRM, &mine, &before), 0);
  int hold = -1;
  const pid_t pid = start(Child::never_ends, hold);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_for_server(pid, 20, ServerWait::alarm).killed_by_us);
  ::close(hold);
  struct sigaction after {};
  ::sigaction(SIGALRM, &before, &after);
  EXPECT_EQ(after.sa_handler, &count_alarm);
  itimerval timer{};
  ::getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
  // The timer fired while wait_for_server's own handler was installed; a count here would mean
  // that handler was removed before the timer was stopped.
  EXPECT_EQ(g_alarms, 0);
}

}  // namespace
}  // namespace kesto::tallymate
