#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "link/ending_signals.h"
#include "link/frame.h"
#include "link/link.h"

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

}  // namespace

StreamLink::StreamLink(int read_fd, int write_fd)
    : read_fd_(read_fd),
      write_fd_(write_fd),
      terminal_(isatty(read_fd) == 1),
      write_socket_(is_socket(write_fd)) {
  ignore_sigpipe_once();
}

StreamLink::StreamLink(int open_error, std::string open_problem, bool nobody_listening)
    : open_error_(open_error < 0 ? open_error : LINK_OPEN_FAILED),
      open_problem_(std::move(open_problem)),
      nobody_listening_(nobody_listening) {}

StreamLink::~StreamLink() {
  close();
}

void StreamLink::close() {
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
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  }
  for (;;) {
    if (in_pos_ == in_len_) {
      const int result = fill();
      if (result != 0) return result;
    }
    const std::uint8_t byte = in_[in_pos_++];
    if (hunting_) {
      hunting_ = byte != kFrameFlag;
      continue;
    }
    if (byte != kFrameFlag) {
      take_body_byte(byte);
      continue;
    }
    const DecodedFrame frame = close_body();
    switch (frame.kind) {
      case DecodedFrame::empty:
        continue;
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
    }
  }
}

void StreamLink::take_body_byte(std::uint8_t byte) {
  if (escaped_) {
    byte = static_cast<std::uint8_t>(byte ^ kFrameEscapeXor);
    escaped_ = false;
  } else if (byte == kFrameEscape) {
    escaped_ = true;
    return;
  }
  // An endless body must not grow without bound: keep the first bytes only,
  // the frame is damaged anyway.
  if (body_len_ == kMaxFrameBody) {
    overlong_ = true;
    return;
  }
  body_[body_len_++] = byte;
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

// Every read waits in poll first, so that a signal that ends the link (see
// ending_signals.h) can always interrupt the wait.
int StreamLink::fill() {
  for (;;) {
    const int ready = wait_until_ready(read_fd_, POLLIN, timeout_ms_ > 0 ? &deadline_ : nullptr);
    if (ready != 0) return ready;
    const ssize_t n = ::read(read_fd_, in_, sizeof in_);
    if (n > 0) {
      in_pos_ = 0;
      in_len_ = static_cast<std::size_t>(n);
      return 0;
    }
    if (n == 0) return LINK_ENDED;
    if (errno == EINTR) {
      if (ending_signal_arrived()) return LINK_ENDED;
      continue;
    }
    // A descriptor handed over in non-blocking mode: the next round waits.
    if (is_would_block(errno)) continue;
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
// Other streams wait in poll for room before each write, so that a signal
// that ends the link can interrupt the wait; a write then blocks, if at all,
// only until the rest of one frame fits, and a signal still interrupts it.
// With a send timeout the waits of one frame end at its deadline.
int StreamLink::write_all(const std::uint8_t* bytes, std::size_t length) {
  if (ending_signal_arrived()) return LINK_ENDED;
  if (write_fd_ < 0) return LINK_IO_ERROR;
  const Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(send_timeout_ms_);
  bool wait = !write_socket_;
  while (length > 0) {
    if (wait) {
      const int ready =
          wait_until_ready(write_fd_, POLLOUT, send_timeout_ms_ > 0 ? &deadline : nullptr);
      if (ready != 0) return ready;
    }
    wait = true;
    const ssize_t n = write_socket_ ? ::send(write_fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(write_fd_, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (ending_signal_arrived()) return LINK_ENDED;
      continue;
    }
    if (n < 0 && is_would_block(errno)) continue;  // the next round waits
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
      // Rounded up, so that a wait never ends before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return LINK_IO_ERROR;
      wait_ms = static_cast<int>(left.count());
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
