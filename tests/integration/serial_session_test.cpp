// The server and tallymate on serial lines: two pseudo-terminals joined by a
// relay, as a null-modem cable joins two serial ports. Where the relay passes
// on that the handheld's side closed its line (as a carrier drops), the
// server ends, and each session has a fresh server, as kesto-serial@ starts
// one after each link; where it does not (a line without carrier detect, or
// socat's pair of pseudo-terminals), the server stays past its handshake and
// tallymate says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// A pseudo-terminal: its master and the name of its slave.
struct Pty {
  int master = -1;
  std::string slave;
};

Pty open_pty() {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(pty.master, 0);
  EXPECT_EQ(grantpt(pty.master), 0);
  EXPECT_EQ(unlockpt(pty.master), 0);
  const char* name = ptsname(pty.master);
  pty.slave = name ? name : "";
  return pty;
}

// The server's line and the handheld's, and the relay between their masters.
// Until the handheld has spoken, the relay holds the handheld's line open
// itself (raw), so that what the server sends first waits there for it
// (unless loses_early: then it is lost, as on a real line that nobody reads
// yet); with hang_ups, once the handheld has closed its line, the relay
// closes the server's master: the server's line hangs up. Without, it holds
// the handheld's line for ever, so that no close reaches the server.
class NullModem {
 public:
  explicit NullModem(bool hang_ups, bool loses_early = false)
      : hang_ups_(hang_ups), loses_early_(loses_early) {
    server_ = open_pty();
    handheld_ = open_pty();
    holder_ = open(handheld_.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(holder_, 0);
    termios raw{};
    EXPECT_EQ(tcgetattr(holder_, &raw), 0);
    cfmakeraw(&raw);
    EXPECT_EQ(tcsetattr(holder_, TCSANOW, &raw), 0);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    relay_ = std::thread([this] { relay(); });
  }
  ~NullModem() {
    const ssize_t ignored = write(stop_[1], "", 1);
    (void)ignored;
    relay_.join();
    for (int fd : {server_.master, handheld_.master, holder_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;

  std::string server_link() const { return "serial:" + server_.slave; }
  std::string handheld_link() const { return "serial:" + handheld_.slave; }

 private:
  // Copies what one master gives to the other (to -1: drops it); false when
  // it gives no more.
  static bool pass(int from, int to) {
    char bytes[4096];
    const ssize_t n = read(from, bytes, sizeof bytes);
    if (n <= 0) return false;
    if (to < 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, bytes + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  void relay() {
    for (;;) {
      pollfd watched[] = {
          {server_.master, POLLIN, 0}, {handheld_.master, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(watched, 3, -1) < 0) return;
      if (watched[2].revents != 0) return;
      const bool heard = !hang_ups_ || holder_ < 0;  // the handheld has spoken
      const int to = loses_early_ && !heard ? -1 : handheld_.master;
      if (watched[0].revents != 0 && !pass(server_.master, to)) return;
      if (watched[1].revents == 0) continue;
      if (pass(handheld_.master, server_.master)) {
        // The handheld has its line open and speaks: from now on its close
        // is the line's hang-up.
        if (hang_ups_ && holder_ >= 0) {
          close(holder_);
          holder_ = -1;
        }
      } else if (hang_ups_ && holder_ < 0) {
        close(server_.master);
        server_.master = -1;
        return;
      }
    }
  }

  bool hang_ups_;
  bool loses_early_;
  Pty server_;
  Pty handheld_;
  int holder_ = -1;
  int stop_[2] = {-1, -1};
  std::thread relay_;
};

// A server started in directory with KSLINK=link; killed (by its pid) if it
// still runs at the end of the test.
class Server {
 public:
  Server(const std::string& directory, const std::string& link,
         std::map<std::string, std::string> env) {
    env["KSLINK"] = link;
    std::vector<std::string> strings;
    for (const auto& [name, value] : env) strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = KESTO_BINARY;
    char* argv[] = {binary.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(directory.c_str()) != 0) _exit(120);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
  }
  ~Server() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  // Its exit status once it has ended; -1 when it does not end in time.
  int wait() {
    if (!running()) return status_;
    const ChildEnd end = wait_for_child(pid_, kPatience);
    status_ = end.code();
    return end.in_time ? status_ : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class SerialSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("serial");
    pc_ = root_ + "/pc";
    std::filesystem::create_directory(pc_);
    env_ = clean_environment(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // tallymate on the link ("" for a command without a server).
  CommandResult tm(const std::string& link, std::vector<std::string> args) {
    if (!link.empty()) args.insert(args.begin(), {"--link", link});
    args.insert(args.begin(), {"--diary", root_ + "/diary"});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }

  std::string root_, pc_;
  std::map<std::string, std::string> env_;
};

// The first session runs two requests over the line, the second one more;
// each server ends with 0 when the handheld closes its line.
TEST_F(SerialSessions, TwoInARowEachWithAServerThatEndsWhenTheLineHangsUp) {
  ASSERT_EQ(tm("", {"diary", "add", "1988-01-15", "09:30", "Staff meeting"}).status, 0);
  {
    NullModem line(true);
    Server server(pc_, line.server_link(), env_);
    const CommandResult first = tm(line.handheld_link(), {"-q", "--timeout", "10", "session", "-c",
                                                          "transmit DIARY.TXT", "-c", "defaults"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("TRANSMIT OK"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Handheld name: (none saved)"), std::string::npos) << first.out;
    EXPECT_EQ(server.wait(), 0) << "the server did not end with the line";
  }
  EXPECT_EQ(read_file(pc_ + "/DIARY.TXT"), "15-01-88 Fri\r\n  09:30 Staff meeting\r\n");
  {
    NullModem line(true);  // the next session's server, as its unit starts it
    Server server(pc_, line.server_link(), env_);
    const CommandResult second =
        tm(line.handheld_link(), {"--timeout", "10", "--json", "receive", "DIARY.TXT"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("\"entries\": 1,"), std::string::npos) << second.out;
    EXPECT_EQ(server.wait(), 0);
  }
}

// A fresh server that sent its ready packet before the handheld's side was
// there: the packet is lost, and the handheld sends its language byte all
// the same once it has waited; the server takes it, and the request is done.
TEST_F(SerialSessions, AReadyPacketLostBeforeTheHandheldCameIsNoHarm) {
  ASSERT_EQ(tm("", {"diary", "add", "1988-01-15", "09:30", "Staff meeting"}).status, 0);
  NullModem line(true, true);
  Server server(pc_, line.server_link(), env_);
  // Whether the server sends it before or after tallymate opens its line,
  // nothing reaches the handheld before it speaks.
  const CommandResult r = tm(line.handheld_link(), {"-q", "--timeout", "2", "transmit", "A.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(read_file(pc_ + "/A.TXT"), "15-01-88 Fri\r\n  09:30 Staff meeting\r\n");
}

// A line that does not show the server that a session ended: the second
// session finds the server past its handshake, and is told so and what to
// do; the server goes on waiting, unharmed.
TEST_F(SerialSessions, AServerPastItsHandshakeIsToldApart) {
  NullModem line(false);
  Server server(pc_, line.server_link(), env_);
  const CommandResult first = tm(line.handheld_link(), {"--timeout", "10", "defaults"});
  EXPECT_EQ(first.status, 0) << first.err;
  const CommandResult second = tm(line.handheld_link(), {"--timeout", "1", "defaults"});
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.err, "tallymate: the server on " + line.handheld_link() +
                            " sent no ready packet: it is past its handshake, still in an earlier "
                            "link session that it did not see end (it answers requests); start a "
                            "fresh server (end this one and run `kesto` again); `tallymate "
                            "session` runs several requests in one link session\n");
  EXPECT_TRUE(server.running());
}

}  // namespace
}  // namespace kesto::testing
