// The keys of interactive mode, from standard input. On a terminal a key is
// taken as it is pressed; through a pipe (tests, scripts) each line is one
// answer: a key is the first character of a line, '\n' for an empty line.
#pragma once

#include <optional>
#include <string>

namespace kesto::tallymate {

class KeyInput {
 public:
  explicit KeyInput(int fd);

  // One key, or -1 at the end of the input.
  int key();
  // One line without its end, or nullopt at the end of the input.
  std::optional<std::string> line();
  bool terminal() const { return terminal_; }

 private:
  int byte();  // the next byte, or -1

  int fd_;
  bool terminal_;
};

}  // namespace kesto::tallymate
