#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/ending_signals.h"
#include "link/link.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto {
namespace {

using testing::TempDir;

// A packet each way: the two links are connected to each other.
void expect_connected(StreamLink& server, StreamLink& handheld) {
  server.set_receive_timeout(5000);
  handheld.set_receive_timeout(5000);
  const std::uint8_t hello[] = {0x7E, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x7F, 0xFF};
  ASSERT_EQ(server.send(hello, sizeof hello), 0);
  std::uint8_t got[sizeof hello] = {};
  ASSERT_EQ(handheld.receive(got, sizeof got), static_cast<int>(sizeof hello));
  EXPECT_EQ(std::memcmp(got, hello, sizeof hello), 0);
  ASSERT_EQ(handheld.send(nullptr, 0), 0);
  EXPECT_EQ(server.receive(nullptr, 0), 0);
}

// One connection attempt, no retries; the connection is closed again.
bool connects_at_once(const sockaddr* address, socklen_t length) {
  const int fd = socket(address->sa_family, SOCK_STREAM, 0);
  const bool connected = connect(fd, address, length) == 0;
  ::close(fd);
  return connected;
}

// Connects to a listening socket and hangs up at once: releases a server
// side that would otherwise wait in accept for ever (open_pair calls it only
// once the server side has said that it listens).
void knock_unix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  connects_at_once(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void knock_tcp(const char* ip, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (std::strchr(ip, ':') != nullptr) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, ip, &address->sin6_addr);
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip, &address->sin_addr);
    length = sizeof *address;
  }
  connects_at_once(reinterpret_cast<sockaddr*>(&storage), length);
}

constexpr auto kPatience = std::chrono::seconds(30);

// How far the two sides of open_pair have got: whether the server side has
// said that it listens, whether its open has returned; whether the handheld
// side has said that it waits for a server, whether its open has returned.
class ServerProgress {
 public:
  void listens() { mark(listening_); }
  void opened() { mark(opened_); }
  void handheld_waits() { mark(handheld_waiting_); }
  void handheld_opened() { mark(handheld_opened_); }
  // Waits until the handheld side waits for a server or its open has
  // returned, at most the patience: whether it said that it waits.
  bool wait_for_the_handheld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [this] { return handheld_waiting_ || handheld_opened_; });
    return handheld_waiting_;
  }
  // Waits until the server side listens or its open has returned, at most
  // the patience: whether it said that it listens.
  bool wait_listening() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [this] { return listening_ || opened_; });
    return listening_;
  }
  bool opened_already() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  void mark(bool& flag) {
    const std::lock_guard<std::mutex> lock(mutex_);
    flag = true;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  bool opened_ = false;
  bool handheld_waiting_ = false;
  bool handheld_opened_ = false;
};

struct OpenedPair {
  std::unique_ptr<StreamLink> server;
  std::unique_ptr<StreamLink> handheld;
};

// Which side of open_pair opens first.
enum class Order {
  server_first,    // the handheld side may come while the server side starts
  handheld_first,  // the server side opens once the handheld side, alone, has
                   // said that it waits for a server; the handheld side tries
                   // again once the server side listens
};

// Opens the server side in a thread and the handheld side here, after
// while_listening() (called once the server side has said that it
// listens). A handheld side that cannot connect fails the test, and
// release() (called once the server side listens) lets the server thread
// end so that it can be joined.
OpenedPair open_pair(const char* server_address, const char* handheld_address,
                     const std::function<void()>& release,
                     const std::function<void()>& while_listening = nullptr,
                     Order order = Order::server_first) {
  OpenedPair pair;
  ServerProgress progress;
  std::thread server([&] {
    if (order == Order::handheld_first && !progress.wait_for_the_handheld()) {
      ADD_FAILURE() << "the handheld side did not wait for a server";
    }
    pair.server = open_link(server_address, LinkSide::server,
                            [&](const std::string&) { progress.listens(); });
    progress.opened();
  });
  if (while_listening) {
    if (progress.wait_listening()) {
      while_listening();
    } else {
      ADD_FAILURE() << "the server side never said that it listens";
    }
  }
  // Told that the handheld side waits, the server side opens; the handheld
  // side is held until it listens, so that its next attempt finds it.
  const WaitNotice hold_until_the_server_listens = [&] {
    progress.handheld_waits();
    if (!progress.wait_listening()) ADD_FAILURE() << "the server side never said that it listens";
  };
  pair.handheld =
      open_link(handheld_address, LinkSide::handheld, {},
                order == Order::handheld_first ? hold_until_the_server_listens : WaitNotice{});
  progress.handheld_opened();
  if (pair.handheld->send(nullptr, 0) != 0) {
    ADD_FAILURE() << "the handheld side did not connect";
    if (progress.wait_listening() && !progress.opened_already()) release();
  }
  server.join();
  if (pair.server->receive(nullptr, 0) != 0) ADD_FAILURE() << "the server side saw no packet";
  return pair;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Leaves a socket file at path with nobody listening, as a killed server would.
void make_stale_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(OpenLink, BadValuesFailOnTheFirstSend) {
  struct Case {
    const char* kslink;
    LinkSide side;
  };
  const Case cases[] = {
      {"fd", LinkSide::server},
      {"fd:", LinkSide::server},
      {"fd:abc", LinkSide::server},
      {"fd:-1", LinkSide::server},
      {"fd: 3", LinkSide::server},
      {"fd:3x", LinkSide::server},
      {"fd:99999", LinkSide::server},  // a number, but no open descriptor
      {"fd:99999999999", LinkSide::server},
      {"FD:0", LinkSide::server},
      {"pipe:0", LinkSide::server},
      {"unix:", LinkSide::server},
      {"unix:", LinkSide::handheld},
      {"unix:/no/such/directory/kesto.sock", LinkSide::server},
      {"tcp:", LinkSide::server},
      {"tcp:0", LinkSide::server},
      {"tcp:65536", LinkSide::server},
      {"tcp:port", LinkSide::handheld},
      {"tcp:127.0.0.1:", LinkSide::handheld},
      {"tcp::4000", LinkSide::server},
      {"tcp:[::1", LinkSide::server},
      {"tcp:[::1]4000", LinkSide::server},
      {"tcp:no.such.host.invalid:4000", LinkSide::handheld},
      {"serial:", LinkSide::server},
      {"serial:@9600", LinkSide::server},
      {"serial:/dev/null", LinkSide::server},  // not a terminal
      {"serial:/no/such/tty", LinkSide::handheld},
  };
  for (const Case& c : cases) {
    std::unique_ptr<StreamLink> link = open_link(c.kslink, c.side);
    std::uint8_t byte = 0;
    EXPECT_EQ(link->send(&byte, 1), LINK_OPEN_FAILED) << c.kslink;
    EXPECT_EQ(link->receive(&byte, 1), LINK_OPEN_FAILED) << c.kslink;
    EXPECT_EQ(link->open_problem().rfind(std::string("KSLINK=") + c.kslink + ": ", 0), 0u)
        << link->open_problem();
  }
}

// The one line that tells the user why: the value, then the reason.
TEST(OpenLink, AFailedOpenSaysWhy) {
  struct Case {
    const char* kslink;
    LinkSide side;
    const char* reason;
  };
  const Case cases[] = {
      {"nonsense", LinkSide::server,
       "not a link; use fd:N, unix:PATH, tcp:PORT, tcp:HOST:PORT, serial:DEVICE or "
       "serial:DEVICE@BAUD"},
      {"fd:abc", LinkSide::server, "not a descriptor number from 0 to 2147483647"},
      {"fd:99999", LinkSide::server, "descriptor 99999 is not open"},
      {"unix:", LinkSide::handheld, "no socket path after unix:"},
      {"unix:/no/such/directory/kesto.sock", LinkSide::server,
       "cannot listen on /no/such/directory/kesto.sock: the directory /no/such/directory does "
       "not exist"},
      {"tcp:65536", LinkSide::server, "the port \"65536\" is not a number from 1 to 65535"},
      {"tcp:0", LinkSide::server, "the port \"0\" is not a number from 1 to 65535"},
      {"tcp::4000", LinkSide::server, "the host before the port is empty"},
      {"tcp:[::1]4000", LinkSide::server, "an IPv6 host is written tcp:[ADDRESS]:PORT"},
      {"serial:", LinkSide::server, "no device after serial:"},
      {"serial:/no/such/tty", LinkSide::handheld, "there is no device /no/such/tty"},
      {"serial:/dev/null", LinkSide::server, "/dev/null is not a terminal"},
      {"serial:/dev/null@fast", LinkSide::server,
       "\"fast\" is not a baud rate (50 to 4000000, such as 9600 or 115200)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_link(c.kslink, c.side)->open_problem(),
              std::string("KSLINK=") + c.kslink + ": " + c.reason);
  }
}

TEST(OpenLink, AnythingElseAtASocketPathIsNamed) {
  TempDir dir;
  const std::string path = dir.path() + "/kesto.sock";
  testing::write_file(path, "");
  EXPECT_EQ(open_link(("unix:" + path).c_str(), LinkSide::server)->open_problem(),
            "KSLINK=unix:" + path + ": " + path + " exists and is not a socket; it is left alone");
}

TEST(OpenLink, AnOpenedLinkHasNoReason) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(open_link(("fd:" + std::to_string(fds[0])).c_str(), LinkSide::server)->open_problem(),
            "");
  ::close(fds[1]);
}

TEST(OpenLink, UnixPathTooLongFails) {
  const std::string path = "/tmp/" + std::string(sizeof(sockaddr_un{}.sun_path), 'k');
  EXPECT_EQ(open_link(("unix:" + path).c_str(), LinkSide::server)->send(nullptr, 0),
            LINK_OPEN_FAILED);
}

TEST(OpenLink, FdTakesAConnectedDescriptor) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::unique_ptr<StreamLink> server =
      open_link(("fd:" + std::to_string(fds[0])).c_str(), LinkSide::server);
  std::unique_ptr<StreamLink> handheld =
      open_link(("fd:" + std::to_string(fds[1])).c_str(), LinkSide::handheld);
  expect_connected(*server, *handheld);
}

// Descriptor 3 of the test process as a service manager hands it over, with
// LISTEN_PID and LISTEN_FDS; whatever held descriptor 3 before comes back
// afterwards.
class PassedSocket : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = fcntl(3, F_GETFD) == -1 ? -1 : fcntl(3, F_DUPFD_CLOEXEC, 10); }
  void TearDown() override {
    ::close(3);
    if (saved_ >= 0) {
      dup2(saved_, 3);
      ::close(saved_);
    }
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
  }
  // Puts fd at descriptor 3 (closing fd) and sets the variables, for this
  // process (pid 0) or another one.
  void pass(int fd, pid_t pid = 0) {
    ASSERT_EQ(dup2(fd, 3), 3);
    if (fd != 3) ::close(fd);
    setenv("LISTEN_PID", std::to_string(pid == 0 ? getpid() : pid).c_str(), 1);
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_FDNAMES", "kesto.socket", 1);
  }
  static bool variables_gone() {
    return !std::getenv("LISTEN_PID") && !std::getenv("LISTEN_FDS") &&
           !std::getenv("LISTEN_FDNAMES");
  }
  int saved_ = -1;
};

// Accept=yes: descriptor 3 is the connection, without KSLINK.
TEST_F(PassedSocket, AConnectionIsTheServersLink) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  pass(fds[0]);
  std::vector<std::string> heard;
  std::unique_ptr<StreamLink> server = open_link(
      nullptr, LinkSide::server, [&heard](const std::string& where) { heard.push_back(where); });
  EXPECT_EQ(server->open_problem(), "");
  EXPECT_TRUE(variables_gone());
  EXPECT_EQ(fcntl(3, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "a child would inherit the link";
  StreamLink handheld(fds[1], fds[1]);
  expect_connected(*server, handheld);
  EXPECT_TRUE(heard.empty()) << "the service manager listens, not the server";
}

// Accept=no: descriptor 3 listens; one connection is accepted and the
// listener let go.
TEST_F(PassedSocket, OnAListeningSocketOneConnectionIsAccepted) {
  TempDir dir;
  const std::string path = dir.path() + "/kesto.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  pass(listener);
  std::unique_ptr<StreamLink> handheld;
  std::thread connect([&] { handheld = open_link(("unix:" + path).c_str(), LinkSide::handheld); });
  std::unique_ptr<StreamLink> server = open_link("", LinkSide::server);
  connect.join();
  EXPECT_EQ(server->open_problem(), "");
  ASSERT_EQ(handheld->open_problem(), "");
  expect_connected(*server, *handheld);
  EXPECT_EQ(fcntl(3, F_GETFD), -1) << "the listener is closed once the connection is taken";
  EXPECT_TRUE(variables_gone());
}

// Variables meant for another process, or naming no descriptor, pass
// nothing; they are removed all the same.
TEST_F(PassedSocket, OnlyThisProcessesVariablesCount) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  pass(fds[0], getppid());
  EXPECT_EQ(passed_socket(), -1);
  EXPECT_TRUE(variables_gone());
  for (const char* count : {"0", "", "x", "-1"}) {
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", count, 1);
    EXPECT_EQ(passed_socket(), -1) << count;
    EXPECT_TRUE(variables_gone()) << count;
  }
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  EXPECT_EQ(passed_socket(), 3);
  // A link named in KSLINK, and the handheld side, leave them alone.
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  setenv("LISTEN_FDS", "1", 1);
  EXPECT_NE(open_link("nonsense", LinkSide::server)->open_problem(), "");
  EXPECT_FALSE(variables_gone());
}

class UnixLink : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.path() + "/kesto.sock";
  std::string address_ = "unix:" + path_;
};

// Opens the server side of address in a thread. Once the server side has
// said where it listens, one connection attempt without retries (connect_once)
// must succeed at once: the notice comes when the socket listens, before the
// wait for a connection. What the server side said.
std::vector<std::string> announced(const std::string& address,
                                   const std::function<bool()>& connect_once) {
  std::vector<std::string> heard;
  std::mutex mutex;
  std::condition_variable told;
  std::thread server([&] {
    std::unique_ptr<StreamLink> link =
        open_link(address.c_str(), LinkSide::server, [&](const std::string& where) {
          const std::lock_guard<std::mutex> lock(mutex);
          heard.push_back(where);
          told.notify_all();
        });
    EXPECT_EQ(link->open_problem(), "");
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return !heard.empty(); }));
  }
  EXPECT_TRUE(connect_once()) << "the server side was not listening when it said so";
  server.join();
  return heard;
}

TEST_F(UnixLink, TheServerSideSaysOnceWhereItListensBeforeItWaits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(announced(address_,
                      [&address] {
                        return connects_at_once(reinterpret_cast<sockaddr*>(&address),
                                                sizeof address);
                      }),
            std::vector<std::string>{address_});
}

TEST(TcpLink, TheServerSideSaysOnceWhereItListensBeforeItWaits) {
  const kesto::testing::LoopbackPort held;
  ASSERT_GT(held.port(), 0);
  const std::string p = std::to_string(held.port());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(held.port()));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_EQ(announced("tcp:" + p,
                      [&address] {
                        return connects_at_once(reinterpret_cast<sockaddr*>(&address),
                                                sizeof address);
                      }),
            std::vector<std::string>{"tcp:127.0.0.1:" + p});
}

TEST(OpenLink, TheHandheldSideAndADescriptorAreNotAnnounced) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int told = 0;
  const ListenNotice count = [&told](const std::string&) { ++told; };
  std::unique_ptr<StreamLink> server =
      open_link(("fd:" + std::to_string(fds[0])).c_str(), LinkSide::server, count);
  std::unique_ptr<StreamLink> handheld =
      open_link(("fd:" + std::to_string(fds[1])).c_str(), LinkSide::handheld, count);
  EXPECT_EQ(told, 0);
  expect_connected(*server, *handheld);
}

TEST_F(UnixLink, ListensOwnerOnlyAndRemovesThePathOnceConnected) {
  struct stat info;
  bool there = false;
  OpenedPair pair = open_pair(
      address_.c_str(), address_.c_str(), [this] { knock_unix(path_); },
      [&] { there = lstat(path_.c_str(), &info) == 0; });
  ASSERT_TRUE(there);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(path_exists(path_));
  expect_connected(*pair.server, *pair.handheld);
}

TEST_F(UnixLink, HandheldWaitsForAServerThatStartsLater) {
  OpenedPair pair = open_pair(
      address_.c_str(), address_.c_str(), [this] { knock_unix(path_); }, nullptr,
      Order::handheld_first);
  expect_connected(*pair.server, *pair.handheld);
}

TEST_F(UnixLink, StaleSocketFileIsReplaced) {
  make_stale_socket(path_);
  ASSERT_TRUE(path_exists(path_));
  // The stale socket refuses the handheld until the server has replaced it.
  OpenedPair pair = open_pair(
      address_.c_str(), address_.c_str(), [this] { knock_unix(path_); }, nullptr,
      Order::handheld_first);
  EXPECT_FALSE(path_exists(path_));
  expect_connected(*pair.server, *pair.handheld);
}

TEST_F(UnixLink, AnyOtherFileAtThePathIsRefusedAndKept) {
  testing::write_file(path_, "not a socket");
  ASSERT_EQ(symlink(path_.c_str(), (path_ + ".link").c_str()), 0);
  ASSERT_EQ(mkdir((path_ + ".dir").c_str(), 0700), 0);
  for (const std::string& path : {path_, path_ + ".link", path_ + ".dir"}) {
    std::unique_ptr<StreamLink> server = open_link(("unix:" + path).c_str(), LinkSide::server);
    EXPECT_EQ(server->send(nullptr, 0), LINK_OPEN_FAILED) << path;
    EXPECT_TRUE(path_exists(path)) << path;
  }
  EXPECT_EQ(testing::read_file(path_), "not a socket");
}

// While a server listens at the path, a second one is refused with a reason
// and leaves the first one's socket (the same file) where it is; the
// handheld then reaches the first.
TEST_F(UnixLink, ASecondServerOnALivePathIsRefused) {
  struct stat first_socket;
  bool refused = false;
  std::string problem;
  bool same_socket = false;
  OpenedPair pair = open_pair(
      address_.c_str(), address_.c_str(), [this] { knock_unix(path_); },
      [&] {
        if (lstat(path_.c_str(), &first_socket) != 0) return;
        std::unique_ptr<StreamLink> second = open_link(address_.c_str(), LinkSide::server);
        refused = second->send(nullptr, 0) == LINK_OPEN_FAILED;
        problem = second->open_problem();
        struct stat after;
        same_socket = lstat(path_.c_str(), &after) == 0 && after.st_ino == first_socket.st_ino;
      });
  EXPECT_TRUE(refused);
  EXPECT_EQ(problem, "KSLINK=" + address_ + ": another server is already listening at " + path_);
  EXPECT_TRUE(same_socket);
  expect_connected(*pair.server, *pair.handheld);
  // The lock lives as long as the link: then the path is free again.
  pair.server->close();
  OpenedPair next = open_pair(address_.c_str(), address_.c_str(), [this] { knock_unix(path_); });
  expect_connected(*next.server, *next.handheld);
}

// A server that died left its socket and its (unlocked) lock file.
TEST_F(UnixLink, StaleSocketAndLockOfADeadServerAreTakenOver) {
  make_stale_socket(path_);
  testing::write_file(path_ + ".lock", "");
  OpenedPair pair = open_pair(
      address_.c_str(), address_.c_str(), [this] { knock_unix(path_); }, nullptr,
      Order::handheld_first);
  EXPECT_FALSE(path_exists(path_));
  expect_connected(*pair.server, *pair.handheld);
}

// A signal that ends links ends the wait for a connection: the socket file
// goes and the link is one that has ended.
TEST_F(UnixLink, AnEndingSignalEndsTheWaitForAConnection) {
  EXPECT_EXIT(
      {
        end_links_on_signals();
        raise(SIGTERM);  // delivered before raise returns: the wait ends at once
        std::unique_ptr<StreamLink> link = open_link(address_.c_str(), LinkSide::server);
        const bool ended = link->send(nullptr, 0) == LINK_ENDED;
        std::exit(ended && !path_exists(path_) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(UnixLink, HandheldGivesUpWhenNoServerComes) {
  // Five seconds of retries, then the open fails: nobody is listening there.
  std::unique_ptr<StreamLink> none = open_link(address_.c_str(), LinkSide::handheld);
  EXPECT_EQ(none->send(nullptr, 0), LINK_OPEN_FAILED);
  EXPECT_TRUE(none->nobody_listening());
  // A value that is no link is another failure.
  EXPECT_FALSE(open_link("nonsense", LinkSide::handheld)->nobody_listening());
}

// Nor is anybody listening on a socket whose server has gone.
TEST_F(UnixLink, HandheldFindsNobodyOnAStaleSocket) {
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_TRUE(open_link(address_.c_str(), LinkSide::handheld)->nobody_listening());
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultLinkAddress, SocketInTheRuntimeDirectory) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  EXPECT_EQ(default_link_address(), "unix:" + dir.path() + "/kesto.sock");
  // Both sides meet there when KSLINK is unset, and an empty KSLINK counts as unset.
  const std::string path = dir.path() + "/kesto.sock";
  {
    OpenedPair unset = open_pair(nullptr, nullptr, [&path] { knock_unix(path); });
    expect_connected(*unset.server, *unset.handheld);
  }  // the server side's lock on the path goes with its link
  OpenedPair empty = open_pair("", nullptr, [&path] { knock_unix(path); });
  expect_connected(*empty.server, *empty.handheld);
}

TEST(DefaultLinkAddress, PrivateDirectoryUnderTmpWithoutARuntimeDirectory) {
  const std::string dir = "/tmp/kesto-" + std::to_string(geteuid());
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "/no/such/directory"}) {
    ScopedEnv unset("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(default_link_address(), "unix:" + dir + "/kesto.sock");
    struct stat info;
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
  }
}

// Whether a bind to the IPv4 address and port (without SO_REUSEADDR)
// succeeds just now: it fails wherever any socket is bound to the address.
bool can_bind(const char* ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip, &address.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(TcpLink, ConnectsOnLoopbackInEveryAddressForm) {
  const kesto::testing::LoopbackPort held(true);
  const int port = held.port();
  ASSERT_GT(port, 0);
  const std::string p = std::to_string(port);
  struct Case {
    std::string server;
    std::string handheld;
  };
  std::vector<Case> cases = {{"tcp:" + p, "tcp:" + p},
                             {"tcp:127.0.0.1:" + p, "tcp:" + p},
                             {"tcp:localhost:" + p, "tcp:127.0.0.1:" + p}};
  const bool ipv6 = held.ipv6();
  if (ipv6) cases.push_back({"tcp:[::1]:" + p, "tcp:[::1]:" + p});
  const auto release = [port, ipv6] {
    knock_tcp("127.0.0.1", port);
    if (ipv6) knock_tcp("::1", port);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // SO_REUSEADDR lets the same port serve again at once.
    OpenedPair pair = open_pair(c.server.c_str(), c.handheld.c_str(), release);
    expect_connected(*pair.server, *pair.handheld);
  }
}

// In a child process of its own: a mount namespace in which the hosts file
// of Debian's default, where localhost stands for 127.0.0.1 and ::1, lies
// over /etc/hosts, so that the machine's own file stays as it is. The exit
// status: 0 when a server named tcp:localhost:PORT was reached from 127.0.0.1
// and, in a second run, from ::1; kNoNamespace when no such namespace can
// be had here, kOneAddress when the name does not stand for both in it.
constexpr int kNoNamespace = 77;
constexpr int kOneAddress = 78;

int localhost_serves_both_families(int port, const std::string& hosts) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return kNoNamespace;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return kOneAddress;
  bool ipv4 = false;
  bool ipv6 = false;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    ipv4 = ipv4 || a->ai_family == AF_INET;
    ipv6 = ipv6 || a->ai_family == AF_INET6;
  }
  freeaddrinfo(found);
  if (!ipv4 || !ipv6) return kOneAddress;
  const std::string server = "tcp:localhost:" + std::to_string(port);
  const auto release = [port] {
    knock_tcp("127.0.0.1", port);
    knock_tcp("::1", port);
  };
  for (const std::string client : {"tcp:127.0.0.1:", "tcp:[::1]:"}) {
    OpenedPair pair = open_pair(server.c_str(), (client + std::to_string(port)).c_str(), release);
    expect_connected(*pair.server, *pair.handheld);
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// A server named by a host name listens on every address of it: a client
// of either address of localhost reaches it, whichever the name gives first.
TEST(TcpLink, AServerNamedByAHostListensOnEveryAddressOfIt) {
  const kesto::testing::LoopbackPort held(true);
  ASSERT_GT(held.port(), 0);
  if (!held.ipv6()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1) to listen on";
  const std::string hosts = kesto::testing::make_temp_directory("kesto-hosts") + "/hosts";
  kesto::testing::write_file(hosts,
                             "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(localhost_serves_both_families(held.port(), hosts));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::remove_all(std::filesystem::path(hosts).parent_path());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace can be had here (unshare needs CAP_SYS_ADMIN), so "
                    "localhost cannot be made to stand for both 127.0.0.1 and ::1";
  }
  if (WEXITSTATUS(status) == kOneAddress) {
    GTEST_SKIP() << "localhost does not stand for both 127.0.0.1 and ::1 even with that hosts file";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a client of one of the addresses found no server";
}

TEST(TcpLink, DefaultHostListensOnLoopbackOnly) {
  const kesto::testing::LoopbackPort held;
  const int port = held.port();
  ASSERT_GT(port, 0);
  const std::string address = "tcp:" + std::to_string(port);
  std::vector<std::string> listeners;
  bool other_address_free = false;
  const auto check = [&] {
    listeners = testing::tcp_listeners(port);
    // A server on the wildcard address would hold the port on 127.0.0.2 as well.
    other_address_free = can_bind("127.0.0.2", port);
  };
  OpenedPair pair = open_pair(
      address.c_str(), address.c_str(), [port] { knock_tcp("127.0.0.1", port); }, check);
  EXPECT_EQ(listeners, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(other_address_free);
  expect_connected(*pair.server, *pair.handheld);
}

// The held port is the server's alone: nobody binds it without SO_REUSEADDR,
// the system never picks it for a bind of port 0, and a server listens on it.
TEST(TcpLink, AHeldLoopbackPortIsTheServersAlone) {
  const kesto::testing::LoopbackPort held;
  const int port = held.port();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(can_bind("127.0.0.1", port));
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    ASSERT_NE(ntohs(address.sin_port), port);
  }
  const std::string address = "tcp:" + std::to_string(port);
  OpenedPair pair =
      open_pair(address.c_str(), address.c_str(), [port] { knock_tcp("127.0.0.1", port); });
  expect_connected(*pair.server, *pair.handheld);
}

// A pseudo-terminal: the link opens the slave as its serial device; the test
// talks on the master.
class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const char* name = ptsname(master_);
    ASSERT_NE(name, nullptr);
    slave_ = name;
  }

  termios settings() {
    termios t{};
    const int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
  }

  int master_ = -1;
  std::string slave_;
};

TEST_F(SerialLink, RawEightBitsNoParityOneStopBitAtTheRate) {
  std::unique_ptr<StreamLink> link =
      open_link(("serial:" + slave_ + "@115200").c_str(), LinkSide::server);
  StreamLink master(master_, master_);
  const termios t = settings();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  // The server heeds the carrier: when the line hangs up, its link ends.
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CREAD | HUPCL));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  // Control characters, XON/XOFF and CR/LF pass untouched both ways.
  expect_connected(*link, master);
  expect_connected(master, *link);
}

TEST_F(SerialLink, DefaultRateIs9600) {
  std::unique_ptr<StreamLink> link = open_link(("serial:" + slave_).c_str(), LinkSide::handheld);
  StreamLink master(master_, master_);
  const termios t = settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  // The handheld's side is a local line, and lowers its modem lines as it closes.
  EXPECT_EQ(t.c_cflag & (CLOCAL | HUPCL), static_cast<tcflag_t>(CLOCAL | HUPCL));
  expect_connected(master, *link);
}

// The other side hangs up (the master closes): a wait for a packet and a
// send alike end as the link's end, not as an input/output error.
TEST_F(SerialLink, AHangUpEndsTheLink) {
  std::unique_ptr<StreamLink> waiting = open_link(("serial:" + slave_).c_str(), LinkSide::server);
  std::unique_ptr<StreamLink> sending = open_link(("serial:" + slave_).c_str(), LinkSide::server);
  ::close(master_);
  EXPECT_EQ(waiting->receive(nullptr, 0), LINK_ENDED);
  const std::uint8_t byte = 1;
  EXPECT_EQ(sending->send(&byte, 1), LINK_ENDED);
}

TEST_F(SerialLink, UnknownRateFails) {
  for (const char* rate : {"@12345", "@0", "@fast", "@", "@9600x"}) {
    std::unique_ptr<StreamLink> link =
        open_link(("serial:" + slave_ + rate).c_str(), LinkSide::server);
    EXPECT_EQ(link->send(nullptr, 0), LINK_OPEN_FAILED) << rate;
  }
  ::close(master_);
}

}  // namespace
}  // namespace kesto
