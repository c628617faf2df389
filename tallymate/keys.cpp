#include "tallymate/keys.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kesto::tallymate {

KeyInput::KeyInput(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

int KeyInput::byte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

int KeyInput::key() {
  if (!terminal_) {
    const std::optional<std::string> answer = line();
    if (!answer) return -1;
    return answer->empty() ? '\n' : static_cast<unsigned char>((*answer)[0]);
  }
  // One key at once, without echo; the terminal is put back as it was.
  termios saved{};
  if (::tcgetattr(fd_, &saved) != 0) return byte();
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &raw);
  const int c = byte();
  ::tcsetattr(fd_, TCSANOW, &saved);
  return c == 4 ? -1 : c;  // Ctrl-D ends the input as at the end of a pipe
}

std::optional<std::string> KeyInput::line() {
  std::string text;
  for (;;) {
    const int c = byte();
    if (c < 0) {
      if (text.empty()) return std::nullopt;
      return text;
    }
    if (c == '\n') return text;
    if (c != '\r') text += static_cast<char>(c);
  }
}

}  // namespace kesto::tallymate
