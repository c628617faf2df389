// A server of tallymate's own: the kesto built or installed beside it,
// started in a directory on a socket pair (KSLINK=fd:N), ended with the link.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "link/link.h"

namespace kesto::tallymate {

// kesto in the directory of the running program (/proc/self/exe), else the
// first kesto on PATH; "" when there is none.
std::string find_server_binary();

struct SpawnedServer {
  pid_t pid = -1;
  std::unique_ptr<StreamLink> link;  // the handheld's end of the socket pair
  // The server's console (its standard output and error), a file in memory
  // that it writes and we read (ServerConsole); -1 for none.
  int console_fd = -1;
};

// Starts binary in directory with KSLINK=fd:N on a socket pair. The server's
// console output (standard output and error) goes to console_fd: never into
// what tallymate prints for scripts, and never a pipe that could fill while
// we wait for a packet. pid -1 with the reason in error when it cannot be
// started.
SpawnedServer spawn_server(const std::string& binary, const std::string& directory,
                           std::string& error);

// What a spawned server printed on its console, read as it grows.
class ServerConsole {
 public:
  ServerConsole() = default;
  explicit ServerConsole(int fd) : fd_(fd) {}
  ~ServerConsole();
  ServerConsole(const ServerConsole&) = delete;
  ServerConsole& operator=(const ServerConsole&) = delete;
  ServerConsole& operator=(ServerConsole&& other) noexcept;

  // Copies what the server printed since the last call to our standard
  // error, and returns its last line that is not blank ("" for none), the
  // line that says why a request of the server failed.
  std::string forward();

 private:
  int fd_ = -1;
  off_t read_ = 0;
};

// How a spawned server ended.
struct ServerEnd {
  bool exited = false;  // by itself, with status
  int status = 0;
  int signal = 0;             // killed by this signal
  bool killed_by_us = false;  // it did not end within the wait and was killed
};

// How wait_for_server waits without polling: on the server's pidfd, or
// (where the kernel gives no pidfd, and for the tests) in a waitpid that a
// timer interrupts at the time limit.
enum class ServerWait { pidfd, alarm };

// Waits up to timeout_ms for the server to end, returning as soon as it
// has; kills it (by its pid) after that. A server already reaped gives an
// end with nothing set.
ServerEnd wait_for_server(pid_t pid, int timeout_ms, ServerWait how = ServerWait::pidfd);

// A sentence about an end that the request's outcome does not explain:
// a signal, or a status other than expected_status. "" when it is explained.
std::string unexplained_end(const ServerEnd& end, int expected_status, pid_t pid);

}  // namespace kesto::tallymate
