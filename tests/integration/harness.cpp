/*
 * Each run forks the server binary with a built environment, its console on files, and one end of
 * a link, while the test process keeps the other end as the handheld. The constructor settles the
 * link, the child and the handshake in that order, so the packet methods work on a server that is
 * ready. The exit status is collected once and kept in status_, which wait_exit, finish and the
 * destructor share.
 */
#include "tests/integration/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

constexpr int kServerFd = 3;  // the descriptor the server finds its link on
constexpr int kReceiveTimeoutMs = 10000;
constexpr Patience kExitPatience = std::chrono::seconds(20);

// The server works one level below the console files, so a listing of its directory shows none of
// them.
std::string make_run_directory() {
  const std::string root = make_temp_directory("kesto-run");
  if (!root.empty()) std::filesystem::create_directory(root + "/work");
  return root;
}

// A clean environment: what the server needs and nothing of the test's own
// locale or language, so that every run starts from the same defaults.
std::vector<std::string> server_environment(const ServerOptions& options, const std::string& link) {
  std::vector<std::string> env;
  // LOCPATH only tells where locales are found; LANG and LC_* stay out. A variable that is unset
  // here is left unset for the server too.
  for (const char* keep : {"PATH", "HOME", "TMPDIR", "LOCPATH"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  // Sanitizer reports must not look like the server's own exit status 1.
  env.push_back("ASAN_OPTIONS=exitcode=86:detect_leaks=1");
  env.push_back("UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1");
  // A KSLINK of the test's own (even an empty one) replaces the harness's.
  if (options.env.count("KSLINK") == 0) env.push_back("KSLINK=" + link);
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// Packets are compared as this text so that a failure prints readable bytes: {0, 26} gives "00 1A
// ".
std::string format_bytes(const Bytes& bytes) {
  std::string text;
  char hex[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  return text.empty() ? "(empty)" : text;
}

}  // namespace

ServerRun::ServerRun(const ServerOptions& options) {
  const std::string root = make_run_directory();
  root_ = root;
  dir_ = options.directory.empty() ? root + "/work" : options.directory;
  int pair[2] = {-1, -1};
  const bool own_pair = options.kslink.empty();
  // Close-on-exec on both ends keeps the handheld's end out of this server and out of any server
  // started later.
  if (own_pair && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return;
  }
  const std::vector<std::string> env =
      server_environment(options, own_pair ? "fd:" + std::to_string(kServerFd) : options.kslink);
  const std::string binary = options.faults.empty() ? KESTO_BINARY : KESTO_FAULT_BINARY;

  // The handheld's descriptors must not stay open in the server: closing
  // them is how the test ends the link.
  if (options.peer_fd >= 0) fcntl(options.peer_fd, F_SETFD, FD_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    // Failures in the child end it with 120, 121 or 127. _exit skips the exit handlers and stdio
    // buffers copied from the test process.
    if (chdir(dir_.c_str()) != 0) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((root + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (own_pair) {
      // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set, so at
      // 3 the flag is cleared instead.
      if (pair[1] == kServerFd) {
        fcntl(kServerFd, F_SETFD, 0);
      } else {
        dup2(pair[1], kServerFd);  // the copy is not close-on-exec
      }
    }
    // The limit survives execve and covers the console files as well; 0 is a real limit, -1 means
    // none.
    if (options.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    // The fault list must be argv[1], and kesto_fault accepts no further argument, so faults go
    // with empty args.
    if (!options.faults.empty()) argv.push_back(const_cast<char*>(options.faults.c_str()));
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (own_pair) {
    // With this copy left open, the handheld would never see the link end when the server exits.
    close(pair[1]);
    socket_fd_ = pair[0];
    link_ = std::make_unique<StreamLink>(pair[0], pair[0]);
  } else if (options.peer_fd >= 0) {
    link_ = std::make_unique<StreamLink>(options.peer_fd, options.peer_fd);
  } else if (options.connect) {
    link_ = open_link(options.kslink.c_str(), LinkSide::handheld);
  } else {
    // Even an unopened link gets an object, since the timeout and the peer below need one.
    link_ = std::make_unique<StreamLink>(LINK_OPEN_FAILED);
  }
  link_->set_receive_timeout(kReceiveTimeoutMs);
  peer_ = std::make_unique<HandheldPeer>(*link_);
  if (options.handshake) {
    expect_empty("handshake: ready");
    send({options.language});
    expect_empty("handshake: language taken");
  }
}

ServerRun::~ServerRun() {
  if (link_) link_->close();
  // Once status_ is set the child is reaped and its pid may belong to another process, so it must
  // not be signalled.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Only root_ goes, after the server has ended; a directory given in the options lies outside it
  // and stays.
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

void ServerRun::expect(const Bytes& packet, const char* what) {
  const Received r = peer_->receive();
  EXPECT_EQ(r.code, 0) << what << ": a packet was expected, the link gave " << r.code;
  if (r.ok()) {
    EXPECT_EQ(format_bytes(r.bytes), format_bytes(packet)) << what;
  }
}

void ServerRun::expect_abort(std::int16_t code) {
  const Received r = peer_->receive();
  EXPECT_EQ(r.code, LINK_ABORTED) << "an abort was expected; packet " << format_bytes(r.bytes);
  if (r.code == LINK_ABORTED) {
    EXPECT_EQ(r.abort_code, code);
  }
}

void ServerRun::send(const Bytes& packet) {
  EXPECT_EQ(peer_->send(packet), 0) << "send to the server failed";
}

void ServerRun::stop_reading() {
  // A run on a KSLINK of its own keeps socket_fd_ at -1 and stops here.
  ASSERT_GE(socket_fd_, 0) << "only a run on a socket pair can stop reading";
  ::shutdown(socket_fd_, SHUT_RD);
}

int ServerRun::finish() {
  link_->close();
  return wait_exit();
}

int ServerRun::wait_exit() {
  // A second call returns the saved status, as a reaped child cannot be waited for again.
  if (status_ != -1) return status_;
  const ChildEnd end = wait_for_child(pid_, kExitPatience);
  if (!end.in_time) ADD_FAILURE() << "the server did not end";
  status_ = end.code();
  return status_;
}

std::string ServerRun::out() const {
  return read_file(root_ + "/stdout");
}

std::string ServerRun::err() const {
  return read_file(root_ + "/stderr");
}

}  // namespace kesto::testing
