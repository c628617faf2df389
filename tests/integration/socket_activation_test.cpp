// The systemd user units at work: the server of kesto@.service, started with
// the unit's own command line and environment by systemd-socket-activate on
// the socket of kesto.socket (Accept=yes: one server per connection), serves
// a TRANSMIT on one connection and a RECEIVE of the same file on the next.
// The server takes the socket passed to it (LISTEN_FDS) without KSLINK; with
// Accept=no it accepts one connection on the passed listening socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "link/link.h"
#include "tests/integration/diary_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

constexpr int kReceiveTimeoutMs = 10000;
constexpr auto kPatience = std::chrono::seconds(20);

// The settings of one unit file: key -> values in order (Environment= may repeat).
std::multimap<std::string, std::string> unit_settings(const std::string& path) {
  std::multimap<std::string, std::string> settings;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      settings.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return settings;
}

std::string only(const std::multimap<std::string, std::string>& settings, const std::string& key) {
  EXPECT_EQ(settings.count(key), 1u) << key;
  const auto found = settings.find(key);
  return found == settings.end() ? "" : found->second;
}

// The unit specifiers the units use, for a user whose runtime directory and
// state directory are these.
std::string expand(std::string text, const std::string& runtime, const std::string& state) {
  for (const auto& [specifier, value] : {std::pair{"%t", runtime}, {"%S", state}}) {
    for (std::size_t at = text.find(specifier); at != std::string::npos;
         at = text.find(specifier, at + value.size())) {
      text.replace(at, 2, value);
    }
  }
  return text;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// The handshake in English, then one request's exchange; the link is closed
// afterwards, which ends that connection's server.
void handshake(HandheldPeer& peer) {
  EXPECT_EQ(peer.receive().bytes, Bytes{}) << "ready";
  EXPECT_EQ(peer.send({0}), 0);
  EXPECT_EQ(peer.receive().bytes, Bytes{}) << "language taken";
}

std::unique_ptr<StreamLink> connect_to(const std::string& socket) {
  std::unique_ptr<StreamLink> link = open_link(("unix:" + socket).c_str(), LinkSide::handheld);
  EXPECT_EQ(link->open_problem(), "");
  link->set_receive_timeout(kReceiveTimeoutMs);
  return link;
}

// The socket unit's server under systemd-socket-activate, with the command
// line, environment and directory of kesto@.service, in a home of its own
// (runtime directory run/, state directory state/).
class ActivatedServer {
 public:
  // accept: one server per connection (Accept=yes, as kesto.socket), else
  // the activator hands its listening socket to the one server it starts.
  explicit ActivatedServer(bool accept = true) : accept_(accept) {
    const std::string runtime = home_.path() + "/run";
    const std::string state = home_.path() + "/state";
    EXPECT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(mkdir(state.c_str(), 0700), 0);

    // kesto.socket: where it listens, and one server per connection.
    const auto socket_unit = unit_settings(KESTO_SOCKET_UNIT);
    EXPECT_EQ(only(socket_unit, "Accept"), "yes");
    socket_ = expand(only(socket_unit, "ListenStream"), runtime, state);
    EXPECT_EQ(socket_, runtime + "/kesto.sock");

    // kesto@.service: the command line, the environment, the directory. The
    // state directory is made by systemd (StateDirectory=kesto); here by hand.
    const auto service = unit_settings(KESTO_SERVICE_UNIT);
    EXPECT_EQ(only(service, "StateDirectory"), "kesto");
    EXPECT_EQ(only(service, "StandardInput"), "null");
    directory_ = expand(only(service, "WorkingDirectory"), runtime, state);
    EXPECT_EQ(mkdir(directory_.c_str(), 0700), 0) << directory_;
    std::vector<std::string> command = words(only(service, "ExecStart"));
    if (command.empty() || command[0] != KESTO_INSTALLED_SERVER) {
      ADD_FAILURE() << "the unit does not start the installed server " KESTO_INSTALLED_SERVER;
      return;
    }
    command[0] = KESTO_BINARY;  // the same program, as built

    const std::string activate = "/usr/bin/systemd-socket-activate";
    if (access(activate.c_str(), X_OK) != 0) {
      ADD_FAILURE() << activate << " is missing: the Debian package systemd has it";
      return;
    }
    std::vector<std::string> argv = {activate, "--listen=" + socket_};
    if (accept_) argv.push_back("--accept");
    const auto environment = service.equal_range("Environment");
    for (auto it = environment.first; it != environment.second; ++it) {
      EXPECT_NE(it->second.rfind("KSLINK=", 0), 0u) << "the passed socket needs no KSLINK";
      argv.push_back("--setenv=" + it->second);
    }
    argv.insert(argv.end(), command.begin(), command.end());

    // The servers are the activator's children; made ours when it ends,
    // they can be waited for.
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    console_ = home_.path() + "/console";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(directory_.c_str()) != 0) _exit(120);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
  }

  ~ActivatedServer() {
    if (pid_ > 0) stop();
  }

  ActivatedServer(const ActivatedServer&) = delete;
  ActivatedServer& operator=(const ActivatedServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& socket() const { return socket_; }
  const std::string& directory() const { return directory_; }
  const std::string& home() const { return home_.path(); }
  std::string runtime() const { return home_.path() + "/run"; }

  // Without --accept the activator has become the server: waits for its end
  // and returns its exit status, or -1 when it does not end in time.
  int wait_for_the_server() {
    const ChildEnd end = wait_for_child(pid_, kPatience);
    pid_ = -1;
    return end.in_time ? end.code() : -1;
  }
  std::string console() const { return read_file(console_); }

  // Waits until the activator has seen `servers` servers end, then ends it:
  // what it and the servers printed.
  std::string finish(std::size_t servers) {
    const auto all_ended = [servers](const std::string& said) {
      std::size_t ended = 0;
      for (std::size_t at = said.find("died with code"); at != std::string::npos;
           at = said.find("died with code", at + 1)) {
        ++ended;
      }
      return ended >= servers;
    };
    std::string said;
    wait_for_contents(console_, all_ended, kPatience, &said);
    stop();
    return said;
  }

 private:
  void stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    pid_ = -1;
  }

  bool accept_;
  TempDir home_;
  std::string socket_;
  std::string directory_;
  std::string console_;
  pid_t pid_ = -1;
};

// Two servers ended with status 0, and neither printed anything: no
// listening (the socket is handed over), no error.
void expect_two_clean_runs(const std::string& said) {
  EXPECT_EQ(said.find("died with code 1"), std::string::npos) << said;
  EXPECT_NE(said.find("died with code 0"), std::string::npos) << said;
  EXPECT_NE(said.find("died with code 0"), said.rfind("died with code 0")) << said;
  EXPECT_EQ(said.find("kesto:"), std::string::npos) << said;
  EXPECT_EQ(said.find("Link error"), std::string::npos) << said;
}

TEST(SocketActivation, EachConnectionOfTheSocketUnitGetsAServerOfItsOwn) {
  ActivatedServer server;
  ASSERT_TRUE(server.started());
  const std::vector<Entry> diary = worked_example();
  {
    std::unique_ptr<StreamLink> link = connect_to(server.socket());
    HandheldPeer peer(*link);
    handshake(peer);
    const Bytes block = block_of(diary);
    EXPECT_EQ(peer.send(HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), 0,
                                                       "DIARY.TXT")),
              0);
    EXPECT_EQ(peer.send_block(block), 0);
    EXPECT_EQ(peer.receive().bytes, status_ok("TRANSMIT OK"));
  }
  {
    std::unique_ptr<StreamLink> link = connect_to(server.socket());
    HandheldPeer peer(*link);
    handshake(peer);
    EXPECT_EQ(peer.send(HandheldPeer::receive_request(0, "DIARY.TXT")), 0);
    const Received received = peer.receive_block();
    EXPECT_EQ(received.code, 0);
    EXPECT_EQ(received.bytes, block_of(diary));
    EXPECT_EQ(peer.send_empty(), 0);  // the handheld has the block
    EXPECT_EQ(peer.receive().bytes, status_ok("RECEIVE OK"));
  }
  expect_two_clean_runs(server.finish(2));
  EXPECT_EQ(read_file(server.directory() + "/DIARY.TXT"), kWorkedExampleFile);
  EXPECT_EQ(directory_names(server.directory()), std::vector<std::string>{"DIARY.TXT"});
}

// Runs tallymate with the arguments in a clean environment (and
// XDG_RUNTIME_DIR=runtime when runtime is given): its exit status.
int tallymate(const std::vector<std::string>& args, const std::string& output,
              const std::string& runtime = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<std::string> all = {TALLYMATE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& arg : all) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::string locale = "LC_ALL=C";
    std::string runtime_dir = "XDG_RUNTIME_DIR=" + runtime;
    std::vector<char*> envp = {path.data(), locale.data()};
    if (!runtime.empty()) envp.push_back(runtime_dir.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same through the handheld client: a TRANSMIT of its diary on one
// connection, a RECEIVE of the file into an emptied diary on the next, found
// at the default socket.
TEST(SocketActivation, TallymateTransmitsAndReceivesThroughTheSocketUnit) {
  ActivatedServer server;
  ASSERT_TRUE(server.started());
  const std::string store = server.home() + "/diary";
  const std::string output = server.home() + "/tallymate-output";
  const std::string link = "--link=unix:" + server.socket();
  const std::vector<std::string> diary = {"--diary", store, "-q"};
  const auto with = [&diary](std::vector<std::string> args) {
    args.insert(args.begin(), diary.begin(), diary.end());
    return args;
  };
  ASSERT_EQ(tallymate(with({"diary", "add", "1988-01-15", "09:30", "Staff meeting"}), output), 0);
  ASSERT_EQ(
      tallymate(with({"diary", "add", "1988-01-16", "14:00", "Dentist", "--alarm", "10"}), output),
      0);
  const std::string written = read_file(store);
  EXPECT_EQ(tallymate(with({link, "transmit", "DIARY.TXT"}), output), 0) << read_file(output);
  ASSERT_EQ(tallymate(with({"diary", "clear"}), output), 0);
  // Without --link or KSLINK, tallymate finds the socket unit's socket where
  // the server's default puts it, in the runtime directory.
  EXPECT_EQ(tallymate(with({"receive", "DIARY.TXT"}), output, server.runtime()), 0)
      << read_file(output);
  expect_two_clean_runs(server.finish(2));
  EXPECT_EQ(read_file(server.directory() + "/DIARY.TXT"),
            "15-01-88 Fri\r\n  09:30 Staff meeting\r\n16-01-88 Sat\r\n  14:00 Dentist(A)10\r\n");
  EXPECT_EQ(read_file(store), written) << "the diary came back byte for byte";
}

// Accept=no: the activator passes its listening socket once a connection
// waits; the server accepts that one connection, serves it and ends with 0,
// and says nothing about listening (the socket is the service manager's).
TEST(SocketActivation, AListeningSocketPassedGivesOneServerForOneConnection) {
  ActivatedServer server(false);
  ASSERT_TRUE(server.started());
  const std::string store = server.home() + "/diary";
  const std::string output = server.home() + "/tallymate-output";
  ASSERT_EQ(
      tallymate({"--diary", store, "diary", "add", "1988-01-15", "09:30", "Staff meeting"}, output),
      0);
  EXPECT_EQ(tallymate({"--diary", store, "-q", "transmit", "DIARY.TXT"}, output, server.runtime()),
            0)
      << read_file(output);
  EXPECT_EQ(server.wait_for_the_server(), 0) << server.console();
  EXPECT_EQ(server.console().find("kesto:"), std::string::npos) << server.console();
  EXPECT_EQ(read_file(server.directory() + "/DIARY.TXT"),
            "15-01-88 Fri\r\n  09:30 Staff meeting\r\n");
}

}  // namespace
}  // namespace kesto::testing
