// Starts the real server binary in a fresh directory on a socket pair
// (KSLINK=fd:N) and plays the handheld, packet by packet. Console output goes
// to files in the run's directory and is read after the server has ended.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "link/link.h"

namespace kesto::testing {

struct ServerOptions {
  std::map<std::string, std::string> env;  // added to a clean environment (PATH, HOME kept);
                                           // a KSLINK here is the server's, whatever kslink says
  bool unset_kslang = true;                // KSLANG removed unless env sets it
  // Non-empty: run the fault-injecting twin of the server (kesto_fault) with
  // this fault list (see FaultPlatform::configure), e.g. "write=2:ENOSPC".
  std::string faults;
  std::vector<std::string> args;  // the server's command line after its name
  std::string kslink;             // non-empty: use this KSLINK instead of a socket pair
  bool connect = true;            // false: leave the link unopened (a bad KSLINK)
  int peer_fd = -1;               // >= 0: the handheld's side is this descriptor (a pty master)
  bool handshake = true;          // start() performs the handshake
  std::uint8_t language = 0;      // the language byte of the handshake
  long file_size_limit = -1;      // >= 0: the server's RLIMIT_FSIZE in bytes (ulimit -f)
  // Non-empty: the server works in this existing directory (another run's
  // dir(), for two servers on one KESTO.TXT), which the run leaves in place.
  std::string directory;
};

class ServerRun {
 public:
  // Starts the server in a new directory (see dir()). With options.handshake
  // the handshake is played and checked (empty, language byte, empty).
  explicit ServerRun(const ServerOptions& options = {});
  ~ServerRun();  // kills the server if it still runs (by its pid) and removes the directory

  HandheldPeer& peer() { return *peer_; }
  pid_t pid() const { return pid_; }  // the server's process, for signals
  StreamLink& link() { return *link_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Expects the next packet to be exactly these bytes (EXPECT failure otherwise).
  void expect(const Bytes& packet, const char* what = "");
  void expect_empty(const char* what = "") { expect({}, what); }
  // Expects an abort frame with this code.
  void expect_abort(std::int16_t code);
  void send(const Bytes& packet);
  void send_empty() { send({}); }

  // The handheld stops reading its side of the socket pair: every later send
  // of the server finds the link ended (EPIPE).
  void stop_reading();
  // Closes the handheld's side and waits for the server: its exit status.
  int finish();
  // Waits for the server to end by itself (after an abort): its exit status.
  int wait_exit();
  // The console output (UTF-8), complete once the server has ended.
  std::string out() const;
  std::string err() const;

 private:
  std::string root_;  // the run's own directory: the console files, and work/
  std::string dir_;
  pid_t pid_ = -1;
  int socket_fd_ = -1;  // the handheld's end of the socket pair, when the run made one
  int status_ = -1;
  std::unique_ptr<StreamLink> link_;
  std::unique_ptr<HandheldPeer> peer_;
};

// Bytes from a string literal (may hold any byte).
inline Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace kesto::testing
