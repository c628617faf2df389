// Runs the real tallymate binary (and servers for it) as a user or a script
// would: arguments, keys on a pipe as standard input, a clean environment,
// and its standard output, standard error and exit status afterwards.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kesto::testing {

struct CommandResult {
  int status = -1;  // exit status; 128 + N after signal N
  std::string out;
  std::string err;
};

// The environment every run starts from: PATH, HOME (home), the C locale,
// the sanitizers' exit codes, nothing of KSLANG, KSLINK or XDG_DATA_HOME.
std::map<std::string, std::string> clean_environment(const std::string& home);

// Runs program with args; input is written to its standard input (a pipe)
// and the pipe closed. Output is gathered in files under scratch.
// With stderr_fd >= 0 the program's standard error is that descriptor
// instead (a terminal, for the progress bar), and err stays empty.
CommandResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const std::string& scratch, int stderr_fd = -1);

// A server listening on a Unix socket: started in directory with
// KSLINK=unix:socket and, for kesto_fault and fake_kesto, one argument.
class SocketServer {
 public:
  SocketServer(const std::string& binary, const std::string& argument, const std::string& directory,
               const std::string& socket, const std::map<std::string, std::string>& env);
  ~SocketServer();  // kills the server (by its pid) if it still runs
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Waits for the server's end: its exit status, 128 + N after signal N.
  int wait();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace kesto::testing
