#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include "link/ending_signals.h"
#include "link/frame.h"
#include "link/link.h"
#include "platform/byte_scan.h"

namespace kesto {
namespace {

// A peer that has gone away must show up as an error of write(), not as a
// signal that ends the process.
void ignore_sigpipe_once() {
  static const bool ignored = [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
  }();
  (void)ignored;
}

bool is_would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

bool is_socket(int fd) {
  struct stat info;
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// The master of a pseudo-terminal: its VMIN and VTIME are those of the
// other side, the slave's, and not for the master to change.
bool is_pty_master(int fd) {
  unsigned int number = 0;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, so that a wait never
// ends before it; 0 or less once it has passed.
long long left_ms(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

constexpr int kMillisecondsPerTenth = 100;
constexpr int kLongestVtime = 255;  // tenths of a second

}  // namespace

StreamLink::StreamLink(int read_fd, int write_fd)
    : read_fd_(read_fd),
      write_fd_(write_fd),
      terminal_(isatty(read_fd) == 1),
      write_socket_(is_socket(write_fd)) {
  ignore_sigpipe_once();
  const bool read_socket = read_fd == write_fd ? write_socket_ : is_socket(read_fd);
  if (read_socket) {
    timer_ = Timer::socket;
  } else if (terminal_ && !is_pty_master(read_fd)) {
    timer_ = Timer::terminal;
  }
  signal_watch_ = end_on_signal(read_fd, write_fd, read_socket && write_socket_);
}

StreamLink::StreamLink(int open_error, std::string open_problem, bool nobody_listening)
    : open_error_(open_error < 0 ? open_error : LINK_OPEN_FAILED),
      open_problem_(std::move(open_problem)),
      nobody_listening_(nobody_listening) {}

StreamLink::~StreamLink() {
  close();
}

void StreamLink::close() {
  // Before the numbers can go to other files.
  forget_on_signal(signal_watch_);
  signal_watch_ = -1;
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  read_fd_ = -1;
  write_fd_ = -1;
  lock_fd_ = -1;
}

void StreamLink::hold_lock(int lock_fd) {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = lock_fd;
}

int StreamLink::send(const std::uint8_t* data, std::size_t length) {
  if (open_error_ != 0) return open_error_;
  // The other side would drop such a frame as damaged; better to say so here.
  if (length > kMaxPacket) return LINK_IO_ERROR;
  // On the stack: no allocation per packet.
  std::uint8_t frame[encoded_frame_limit(kMaxPacket)];
  return write_all(frame, encode_frame_into(kFramePacket, data, length, frame));
}

int StreamLink::send_raw(const std::uint8_t* bytes, std::size_t length) {
  if (open_error_ != 0) return open_error_;
  return write_all(bytes, length);
}

void StreamLink::abort(std::int16_t code) {
  if (open_error_ != 0 || ending_signal_arrived()) return;
  const auto value = static_cast<std::uint16_t>(code);
  const std::uint8_t payload[kFrameAbortPayload] = {static_cast<std::uint8_t>(value >> 8),
                                                    static_cast<std::uint8_t>(value & 0xFF)};
  std::uint8_t frame[encoded_frame_limit(kFrameAbortPayload)];
  (void)write_all(frame, encode_frame_into(kFrameAbort, payload, sizeof payload, frame));
}

int StreamLink::receive(std::uint8_t* buffer, std::size_t maximum) {
  if (open_error_ != 0) return open_error_;
  if (ending_signal_arrived()) return LINK_ENDED;
  if (read_fd_ < 0) return LINK_IO_ERROR;
  if (buffer == nullptr) maximum = 0;
  if (timeout_ms_ > 0) {
    deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    // The last receive may have cut the stream's timer to what it had left.
    if (timer_ != Timer::poll && armed_ms_ != timeout_ms_ && arm_timer(timeout_ms_) != 0) {
      timer_ = Timer::poll;
    }
  }
  first_read_ = true;
  for (;;) {
    if (in_pos_ == in_len_) {
      const int result = fill();
      if (result != 0) return result;
    }
    // The bytes up to the next flag (or all that are here) in one step.
    const std::uint8_t* start = in_ + in_pos_;
    const std::size_t here = in_len_ - in_pos_;
    // The usual frame has come whole, without an escape: it is decoded
    // where it lies, with no copy into the body.
    if (!hunting_ && body_len_ == 0 && !escaped_) {
      const std::size_t stop = find_either(start, here, kFrameFlag, kFrameEscape);
      if (stop < here && start[stop] == kFrameFlag) {
        in_pos_ += stop + 1;
        const DecodedFrame frame = decode_frame_body(start, stop);
        if (frame.kind == DecodedFrame::empty) continue;
        return take_frame(frame, buffer, maximum);
      }
    }
    const auto* flag = static_cast<const std::uint8_t*>(std::memchr(start, kFrameFlag, here));
    const std::size_t run = flag == nullptr ? here : static_cast<std::size_t>(flag - start);
    // Bytes before the first flag are no frame's.
    if (!hunting_) take_body_bytes(start, run);
    in_pos_ += run;
    if (flag == nullptr) continue;
    ++in_pos_;
    if (hunting_) {
      hunting_ = false;
      continue;
    }
    const DecodedFrame frame = close_body();
    if (frame.kind == DecodedFrame::empty) continue;
    return take_frame(frame, buffer, maximum);
  }
}

// What receive returns for a frame that is not empty; a packet's first
// bytes go to the buffer.
int StreamLink::take_frame(const DecodedFrame& frame, std::uint8_t* buffer, std::size_t maximum) {
  switch (frame.kind) {
    case DecodedFrame::damaged:
      return LINK_DAMAGED_FRAME;
    case DecodedFrame::abort:
      last_abort_code_ = frame.abort_code;
      return LINK_ABORTED;
    case DecodedFrame::packet: {
      const std::size_t stored = std::min(frame.length, maximum);
      if (stored > 0) std::memcpy(buffer, frame.payload, stored);
      return static_cast<int>(stored);
    }
    case DecodedFrame::empty:
      break;
  }
  return 0;
}

// Bytes of a body between flags: each 0x7D takes the byte after it (XOR
// 0x20), runs without one are copied whole.
void StreamLink::take_body_bytes(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    if (escaped_) {
      escaped_ = false;
      const auto unescaped = static_cast<std::uint8_t>(*bytes ^ kFrameEscapeXor);
      keep_body_bytes(&unescaped, 1);
      ++bytes;
      --count;
      continue;
    }
    const auto* escape = static_cast<const std::uint8_t*>(std::memchr(bytes, kFrameEscape, count));
    const std::size_t plain = escape == nullptr ? count : static_cast<std::size_t>(escape - bytes);
    keep_body_bytes(bytes, plain);
    bytes += plain;
    count -= plain;
    if (escape != nullptr) {
      escaped_ = true;
      ++bytes;
      --count;
    }
  }
}

// Unescaped bytes into the body. An endless body must not grow without
// bound: the first bytes only are kept, and the frame is damaged anyway.
void StreamLink::keep_body_bytes(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t kept = std::min(count, kMaxFrameBody - body_len_);
  if (kept < count) overlong_ = true;
  if (kept > 0) std::memcpy(body_ + body_len_, bytes, kept);
  body_len_ += kept;
}

DecodedFrame StreamLink::close_body() {
  DecodedFrame frame;
  if (escaped_ || overlong_) {
    frame.kind = DecodedFrame::damaged;  // a 0x7D right before the flag escapes nothing
  } else {
    frame = decode_frame_body(body_, body_len_);
  }
  body_len_ = 0;
  escaped_ = false;
  overlong_ = false;
  return frame;
}

void StreamLink::set_receive_timeout(int milliseconds) {
  timeout_ms_ = std::max(milliseconds, 0);
  // Where the stream's own timer cannot be set, each read waits in poll.
  if (read_fd_ >= 0 && timer_ != Timer::poll && arm_timer(timeout_ms_) != 0) timer_ = Timer::poll;
}

int StreamLink::arm_timer(int milliseconds) {
  if (milliseconds == armed_ms_) return 0;
  if (timer_ == Timer::socket) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (setsockopt(read_fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      return LINK_IO_ERROR;
    }
  } else {
    // VMIN 0 with VTIME: a read returns what has come, or nothing once VTIME
    // has passed without a byte. A canonical terminal heeds neither.
    termios settings;
    if (tcgetattr(read_fd_, &settings) != 0 || (settings.c_lflag & ICANON) != 0) {
      return LINK_IO_ERROR;
    }
    const int tenths = (milliseconds + kMillisecondsPerTenth - 1) / kMillisecondsPerTenth;
    settings.c_cc[VMIN] = milliseconds == 0 ? 1 : 0;
    settings.c_cc[VTIME] = static_cast<cc_t>(std::min(tenths, kLongestVtime));
    if (tcsetattr(read_fd_, TCSANOW, &settings) != 0) return LINK_IO_ERROR;
  }
  armed_ms_ = milliseconds;
  return 0;
}

// A read after the first of a receive (the frame is not whole yet, or a
// signal or the timer's own end came first) may wait only for what is left.
// A terminal's timer is cut only when its tenths change.
int StreamLink::arm_remaining() {
  const long long left = left_ms(deadline_);
  if (left <= 0) return LINK_IO_ERROR;
  const int want = static_cast<int>(std::min<long long>(left, timeout_ms_));
  if (timer_ == Timer::terminal) {
    const auto tenths = [](int ms) {
      return std::min((ms + kMillisecondsPerTenth - 1) / kMillisecondsPerTenth, kLongestVtime);
    };
    if (tenths(want) == tenths(armed_ms_)) return 0;
  }
  return arm_timer(want);
}

// A wait in poll before the read: where no signal handler can end a
// blocked read (the stream is not watched), where the limit of a receive
// has no timer of the stream's own, and on a descriptor that turned out to
// be non-blocking.
bool StreamLink::poll_before_read() const {
  return signal_watch_ < 0 || nonblocking_ || (timeout_ms_ > 0 && timer_ == Timer::poll);
}

// A read gives 0 bytes at the end of the stream, on a terminal that has
// hung up, and on a terminal with VMIN 0 when VTIME has passed without a
// byte: then the receive has timed out, or VTIME (at most 25.5 s) was
// shorter than the limit and the read goes on, unless the terminal has hung
// up (it then refuses tcgetattr).
int StreamLink::read_end() {
  if (ending_signal_arrived()) return LINK_ENDED;
  if (timer_ != Timer::terminal || armed_ms_ == 0) return LINK_ENDED;
  if (left_ms(deadline_) <= 0) return LINK_IO_ERROR;
  termios settings;
  if (tcgetattr(read_fd_, &settings) != 0) return LINK_ENDED;
  return 0;
}

// One read per call in the common case: it blocks until bytes come, the
// stream's timer ends it (EAGAIN on a socket, 0 bytes on a terminal), or a
// signal interrupts it; an ending signal that comes just before the read
// has ended the stream itself, so the read returns at once (see
// ending_signals.h).
int StreamLink::fill() {
  const bool timed = timeout_ms_ > 0;
  for (;;) {
    if (ending_signal_arrived()) return LINK_ENDED;
    if (poll_before_read()) {
      const int ready = wait_until_ready(read_fd_, POLLIN, timed ? &deadline_ : nullptr);
      if (ready != 0) return ready;
    } else if (timed && !first_read_) {
      if (const int armed = arm_remaining(); armed != 0) return armed;
    }
    first_read_ = false;
    const ssize_t n = ::read(read_fd_, in_, sizeof in_);
    if (n > 0) {
      in_pos_ = 0;
      in_len_ = static_cast<std::size_t>(n);
      return 0;
    }
    if (n == 0) {
      if (const int end = read_end(); end != 0) return end;
      continue;
    }
    if (ending_signal_arrived()) return LINK_ENDED;
    if (errno == EINTR) continue;
    if (is_would_block(errno)) {
      // The socket's timer has run out; or the descriptor came in
      // non-blocking mode, and from now on each read waits in poll.
      if (timed && left_ms(deadline_) <= 0) return LINK_IO_ERROR;
      const int flags = fcntl(read_fd_, F_GETFL);
      if (flags == -1) return LINK_IO_ERROR;
      if ((flags & O_NONBLOCK) != 0) nonblocking_ = true;
      continue;
    }
    if (errno == ECONNRESET) return LINK_ENDED;
    // A terminal whose other side has hung up (the master of a
    // pseudo-terminal closed) reads as EIO: the link has ended.
    if (errno == EIO && terminal_) return LINK_ENDED;
    return LINK_IO_ERROR;
  }
}

// A socket is written at once, without waiting: a send that finds no room
// fails (MSG_DONTWAIT) instead of blocking, so one frame is one system call
// in the common case, and only a full socket makes the write wait in poll.
// Other streams are written in a blocking write(), which a signal that
// ends the link interrupts or, coming just before, makes fail (see
// ending_signals.h). With a send timeout, or where no signal handler can end
// the stream, they wait in poll for room before each write instead; a write
// then blocks, if at all, only until the rest of one frame fits, and a
// signal still interrupts it. With a send timeout the waits of one frame end
// at its deadline.
int StreamLink::write_all(const std::uint8_t* bytes, std::size_t length) {
  if (ending_signal_arrived()) return LINK_ENDED;
  if (write_fd_ < 0) return LINK_IO_ERROR;
  const bool timed = send_timeout_ms_ > 0;
  const Deadline deadline =
      timed ? Clock::now() + std::chrono::milliseconds(send_timeout_ms_) : Deadline{};
  const bool poll_first = !write_socket_ && (timed || signal_watch_ < 0);
  bool wait = poll_first;
  while (length > 0) {
    if (wait) {
      const int ready = wait_until_ready(write_fd_, POLLOUT, timed ? &deadline : nullptr);
      if (ready != 0) return ready;
    }
    const ssize_t n = write_socket_ ? ::send(write_fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(write_fd_, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      wait = poll_first || write_socket_;  // a socket that took part of it is full
      continue;
    }
    // A stream that an ending signal has ended fails as it likes (EPIPE,
    // EBADF): the link has ended.
    if (n < 0 && ending_signal_arrived()) return LINK_ENDED;
    if (n < 0 && errno == EINTR) {
      wait = poll_first;
      continue;
    }
    if (n < 0 && is_would_block(errno)) {  // the next round waits
      wait = true;
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return LINK_ENDED;
    // A terminal that has hung up (carrier lost, the other side of a
    // pseudo-terminal closed) refuses writes with EIO: the link has ended.
    if (n < 0 && errno == EIO && terminal_) return LINK_ENDED;
    return LINK_IO_ERROR;
  }
  return 0;
}

// Waits until fd is ready for events; with a deadline, only until then.
// 0, LINK_ENDED when a signal has ended the link, or LINK_IO_ERROR on a
// timeout or a failed poll.
int StreamLink::wait_until_ready(int fd, short events, const Deadline* deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline != nullptr) {
      const long long left = left_ms(*deadline);
      if (left <= 0) return LINK_IO_ERROR;
      wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd entry{fd, events, 0};
    const int ready = poll_unless_ended(&entry, 1, wait_ms);
    if (ready > 0) return 0;  // readable, or hung up: read/write tells which
    if (ready == 0) return LINK_IO_ERROR;
    if (errno != EINTR) return LINK_IO_ERROR;
    if (ending_signal_arrived()) return LINK_ENDED;
  }
}

}  // namespace kesto
