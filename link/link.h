// The link: whole packets between the server and the handheld, over one
// framing (frame.h) on four transports (fd:, unix:, tcp:, serial:). The same
// implementation serves the server, the handheld client and the test peers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/frame.h"
#include "link/status.h"  // the link error codes LINK_*

namespace kesto {

inline constexpr std::size_t kMaxPacket = 260;  // longest packet a sender puts in a frame

class Link {
 public:
  virtual ~Link() = default;
  // Sends one packet of 0..260 bytes. Returns 0, or a link error code (a
  // longer packet is refused with LINK_IO_ERROR and nothing is sent).
  virtual int send(const std::uint8_t* data, std::size_t length) = 0;
  // Receives the next packet: stores its first min(n, maximum) bytes and
  // returns that count, or a link error code. The rest of a longer packet
  // (even one longer than kMaxPacket, within the frame body limit) is dropped. buffer may be null
  // when maximum is 0 (a plain wait for the next packet).
  virtual int receive(std::uint8_t* buffer, std::size_t maximum) = 0;
  // Sends an abort frame with the code. Failures are ignored.
  virtual void abort(std::int16_t code) = 0;
};

// A link over a connected byte stream (socket, tty, pipe pair).
class StreamLink : public Link {
 public:
  // Takes ownership of the descriptor(s); read_fd == write_fd for sockets and ttys.
  StreamLink(int read_fd, int write_fd);
  // A link that could not be opened: every call fails with that code.
  // open_problem, when not empty, says why, in one line for the user
  // (without a line end); nobody_listening, that the handheld side found no
  // server at the address (see nobody_listening()).
  explicit StreamLink(int open_error, std::string open_problem = "", bool nobody_listening = false);
  ~StreamLink() override;
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  int send(const std::uint8_t* data, std::size_t length) override;
  int receive(std::uint8_t* buffer, std::size_t maximum) override;
  void abort(std::int16_t code) override;

  // After receive returned LINK_ABORTED: the code of the abort frame.
  std::int16_t last_abort_code() const { return last_abort_code_; }
  // A receive that waits longer than this many milliseconds fails with
  // LINK_IO_ERROR. 0 (the default) waits for ever. On a socket the limit
  // is the socket's own receive time-out, on a terminal (not the master of
  // a pseudo-terminal) its VMIN and VTIME, in tenths of a second, rounded
  // up; either is set here, once, so that a receive still costs one read;
  // other streams wait in poll before each read.
  void set_receive_timeout(int milliseconds);
  // A send (or abort) whose frame has not all been taken by the stream
  // within this many milliseconds fails with LINK_IO_ERROR: a peer that stops
  // reading cannot hold the sender for ever. 0 (the default) waits for ever.
  // A socket is written without waiting and waits in poll only when it is
  // full; other streams with a send time-out wait in poll before each write.
  void set_send_timeout(int milliseconds) { send_timeout_ms_ = milliseconds; }
  // Writes raw bytes to the stream, bypassing the framing (tests of damaged frames).
  int send_raw(const std::uint8_t* bytes, std::size_t length);
  // Closes the stream now (the other side then sees LINK_ENDED).
  void close();
  // Keeps lock_fd (the lock on the link's address) open until the link is closed.
  void hold_lock(int lock_fd);
  // Of a link that could not be opened: why, in one line without a line end
  // (see open_link), else "".
  const std::string& open_problem() const { return open_problem_; }
  // Of a handheld side that could not be opened: it found no server at the
  // address (no socket there, or nobody listening on it) for as long as it
  // was patient.
  bool nobody_listening() const { return nobody_listening_; }
  // The stream is a terminal (a serial line or a pseudo-terminal): one that
  // may outlive a server's session, unlike a connection.
  bool terminal() const { return terminal_; }

 private:
  // How a receive's time limit is kept.
  enum class Timer {
    socket,    // SO_RCVTIMEO
    terminal,  // VMIN 0 and VTIME
    poll,      // a poll before each read
  };
  using Deadline = std::chrono::steady_clock::time_point;
  int fill();      // reads more bytes from the stream into in_: 0, or a link error code
  int read_end();  // a read that gave 0 bytes: LINK_ENDED, or 0 to read again (see .cpp)
  bool poll_before_read() const;
  int arm_timer(int milliseconds);  // the stream's own time limit for a read; 0 or LINK_IO_ERROR
  int arm_remaining();              // that limit cut to what is left of the receive
  int wait_until_ready(int fd, short events, const Deadline* deadline);
  int write_all(const std::uint8_t* bytes, std::size_t length);
  void take_body_bytes(const std::uint8_t* bytes, std::size_t count);
  void keep_body_bytes(const std::uint8_t* bytes, std::size_t count);
  DecodedFrame close_body();  // at a flag: what the body held; the body starts afresh
  int take_frame(const DecodedFrame& frame, std::uint8_t* buffer, std::size_t maximum);

  int read_fd_ = -1;
  int write_fd_ = -1;
  int lock_fd_ = -1;
  int open_error_ = 0;
  std::string open_problem_;
  bool nobody_listening_ = false;
  int timeout_ms_ = 0;
  int send_timeout_ms_ = 0;
  Timer timer_ = Timer::poll;
  int armed_ms_ = 0;          // the time limit that the stream's own timer holds now
  int signal_watch_ = -1;     // end_on_signal's watch of the descriptors, -1 for none
  bool first_read_ = true;    // no read yet in the receive under way
  bool nonblocking_ = false;  // a read found the descriptor non-blocking: poll first
  std::chrono::steady_clock::time_point deadline_{};  // of the receive under way, when timed
  std::int16_t last_abort_code_ = 0;
  bool hunting_ = true;        // no flag seen yet: bytes before the first flag are skipped
  bool terminal_ = false;      // read_fd_ is a terminal (serial line, pseudo-terminal)
  bool write_socket_ = false;  // write_fd_ is a socket: sends need no wait first
  std::uint8_t in_[4096];
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  // The unescaped body of the frame being read. Bytes past kMaxFrameBody are
  // dropped and the frame is marked damaged.
  std::uint8_t body_[kMaxFrameBody];
  std::size_t body_len_ = 0;
  bool escaped_ = false;  // the last byte was 0x7D
  bool overlong_ = false;
};

enum class LinkSide { server, handheld };

// The address used when KSLINK is unset: a Unix socket in the user's runtime
// directory ($XDG_RUNTIME_DIR/kesto.sock when that names a directory, else
// /tmp/kesto-UID/kesto.sock). The /tmp directory is created 0700 if missing;
// when it is not a directory owned by the user and closed to group and other,
// the result is "" (and open_link of the default fails).
std::string default_link_address();

// Told the address (in KSLINK form, such as unix:/run/user/1000/kesto.sock or
// tcp:127.0.0.1:4000) once the server side listens, before it waits for the
// connection.
using ListenNotice = std::function<void(const std::string& address)>;

// Told once, when the handheld side's first attempt to connect finds no
// server there yet (no socket, or nobody listening), before it waits to try
// again.
using WaitNotice = std::function<void()>;

// The socket a service manager passed to this process by the sd_listen_fds
// convention (LISTEN_PID is this process, LISTEN_FDS counts the descriptors
// from 3): descriptor 3, or -1 when none was passed. The passed descriptors
// are made close-on-exec, and LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES are
// removed from the environment in either case, so that no child takes them
// for its own.
int passed_socket();

// Opens the link named by a KSLINK value (nullptr or "" = the default):
//  fd:N                     descriptor N, already connected
//  unix:PATH                server: lock PATH.lock (a live server's path is refused),
//                           listen (owner-only), accept one, remove PATH; the lock is
//                           held until the link is closed. handheld: connect
//  tcp:PORT, tcp:HOST:PORT  server: listen on HOST (default 127.0.0.1), accept one;
//                           handheld: connect
//  serial:DEV[@BAUD]        raw 8N1 tty at BAUD (default 9600)
// The server side with KSLINK unset first takes a socket that a service
// manager passed (passed_socket): a connection is the link (Accept=yes), and
// on a listening socket one connection is accepted (Accept=no), without a
// notice; only without one does it listen on the default address.
// Never fails: a link that cannot be opened is returned as a StreamLink whose
// every call fails with LINK_OPEN_FAILED and whose open_problem() says why,
// starting with the KSLINK value, e.g.
//   KSLINK=tcp:70000: the port "70000" is not a number from 1 to 65535
// (LINK_ENDED, and no problem, when a signal of ending_signals.h ended the
// wait for a connection).
std::unique_ptr<StreamLink> open_link(const char* kslink, LinkSide side,
                                      const ListenNotice& on_listening = {},
                                      const WaitNotice& on_waiting = {});

}  // namespace kesto
