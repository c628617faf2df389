/*
 * Checks the helpers that wait for a child, a path, a file's contents or a blocked thread, each
 * with an event that comes in time and with one that never does, and the helper that lists a
 * port's listeners. Where order matters, a second thread acts only after wait_until_asleep_in has
 * seen the first one blocked in a given system call, so the tests need no sleeps of a guessed
 * length.
 */
#include "tests/support/waits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// Only a wait that gives up is this short: nothing it waits for ever comes.
constexpr Patience kShort{50};

// A child that exits by itself is waited for; one that never would is
// killed when the patience ends, and reaped either way.
TEST(WaitForChild, GivesTheEndOrKillsTheChildAtTheEndOfThePatience) {
  const pid_t ends = fork();
  ASSERT_GE(ends, 0);
  // _exit leaves the forked copy at once; exit would run the parent's exit handlers and flush its
  // copied output buffers a second time.
  if (ends == 0) _exit(3);
  const ChildEnd ended = wait_for_child(ends, kThreadPatience);
  EXPECT_TRUE(ended.in_time);
  EXPECT_EQ(ended.code(), 3);

  const pid_t hangs = fork();
  ASSERT_GE(hangs, 0);
  if (hangs == 0) {
    pause();
    _exit(0);
  }
  // The child sits in pause, so only SIGKILL ends it: the code is then 128 + 9 = 137, where the
  // exit above gave a plain 3.
  const ChildEnd killed = wait_for_child(hangs, kShort);
  EXPECT_FALSE(killed.in_time);
  EXPECT_EQ(killed.code(), 128 + SIGKILL);
  // Signal 0 only asks whether the process exists. A killed child that nobody reaped would still
  // be found, so -1 shows that it was collected too.
  EXPECT_EQ(kill(hangs, 0), -1) << "reaped";
}

// The other side acts only once the waiter is seen blocked in its poll: a
// wait that looked before it blocks but missed the event would hang there.
TEST(WaitForPath, SeesAFileThatComesWhileItWaits) {
  TempDir dir;
  const std::string path = dir.path() + "/socket";
  struct stat info;
  EXPECT_FALSE(wait_for_path(path, kShort, &info));
  EXPECT_FALSE(wait_for_path(dir.path() + "/no/such/socket", kShort));

  // Taken here because inside the lambda it would be the binder's own id.
  const pid_t waiter = this_thread_id();
  std::thread binder([&path, waiter] {
    ASSERT_TRUE(wait_until_asleep_in(waiter, SYS_ppoll));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts all zero and the copy stops one byte short, so the path stays terminated.
    // bind makes the file and close does not remove it, so the last check still finds it.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  });
  EXPECT_TRUE(wait_for_path(path, kThreadPatience, &info));
  binder.join();
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_TRUE(wait_for_path(path, kShort)) << "a path already there";
}

TEST(WaitForContents, ReadsTheFileAgainAfterEachChange) {
  TempDir dir;
  const std::string path = dir.path() + "/console";
  write_file(path, "");
  const auto two_lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') >= 2;
  };
  EXPECT_FALSE(wait_for_contents(path, two_lines, kShort));
  const pid_t waiter = this_thread_id();
  std::thread writer([&path, waiter] {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    // After "one\n" the count is 1 and the wait has to go on; "two\n" brings it to 2 and ends it.
    for (const char* line : {"one\n", "two\n"}) {
      ASSERT_TRUE(wait_until_asleep_in(waiter, SYS_ppoll));
      EXPECT_EQ(write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    }
    close(fd);
  });
  std::string contents;
  EXPECT_TRUE(wait_for_contents(path, two_lines, kThreadPatience, &contents));
  writer.join();
  EXPECT_EQ(contents, "one\ntwo\n");
  EXPECT_FALSE(wait_for_contents(dir.path() + "/missing", two_lines, kShort));
}

// A thread blocked in read is seen there, on its descriptor and no other.
TEST(WaitUntilAsleepIn, SeesTheCallAndTheDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // 0 means not yet known, as no thread has that id; atomic because two threads share it.
  std::atomic<pid_t> reader_id{0};
  std::thread reader([&fds, &reader_id] {
    reader_id = this_thread_id();
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
  });
  EXPECT_TRUE(yield_until([&reader_id] { return reader_id != 0; }, kThreadPatience));
  EXPECT_TRUE(wait_until_asleep_in(reader_id, SYS_read, fds[0]));
  // The reader is still in read on fds[0], so a question that differs in the descriptor or in the
  // call must use up its patience.
  EXPECT_FALSE(wait_until_asleep_in(reader_id, SYS_read, fds[1], kShort));
  EXPECT_FALSE(wait_until_asleep_in(reader_id, SYS_ppoll, -1, kShort));
  // The byte lets the read return; without it join would wait for ever.
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  reader.join();
  close(fds[0]);
  close(fds[1]);
}

TEST(TcpListeners, AreSeenOnlyOnceTheyListen) {
  const LoopbackPort held;
  ASSERT_GT(held.port(), 0);
  EXPECT_EQ(tcp_listeners(held.port()), std::vector<std::string>{}) << "bound only";
  const int tcp_fd = socket(AF_INET, SOCK_STREAM, 0);
  // Must be set before bind: the port is already bound, and without it this second bind would
  // fail.
  const int on = 1;
  ASSERT_EQ(setsockopt(tcp_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in tcp_address{};
  tcp_address.sin_family = AF_INET;
  tcp_address.sin_port = htons(static_cast<std::uint16_t>(held.port()));
  tcp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(tcp_fd, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
  ASSERT_EQ(listen(tcp_fd, 1), 0);
  // Two sockets are bound to the port now, but one listens, so one address is listed.
  EXPECT_EQ(tcp_listeners(held.port()), std::vector<std::string>{"127.0.0.1"});
  close(tcp_fd);
}

}  // namespace
}  // namespace kesto::testing
