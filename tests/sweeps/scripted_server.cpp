#include "tests/sweeps/scripted_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "link/frame.h"
#include "link/protocol.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// A frame whose check sequence is wrong: kind 'P', one byte, a bad FCS.
const std::uint8_t kDamagedFrame[] = {0x7E, 0x50, 0x01, 0x00, 0x00, 0x7E};

// The handheld's end of the socket pair: it writes the script's packets one
// at a time and keeps every byte the server sent.
class ScriptedHandheld {
 public:
  ScriptedHandheld(int fd, const HandheldScript& script) : fd_(fd), script_(script) {}

  // Before the server's receive number `number` (0: the language byte):
  // takes in what the server sent so far, then puts the packet there.
  void before_receive(int number) {
    drain(false);
    if (number <= fed_) return;  // a receive the server repeats finds nothing new
    fed_ = number;
    if (number == 0) {
      write_frame(Bytes{0});  // English
    } else if (number < script_.length ||
               (number == script_.length && script_.end == LinkEnd::close)) {
      const std::size_t i = static_cast<std::size_t>(number - 1);
      write_frame(i < script_.packets.size() ? script_.packets[i] : Bytes{});
    } else if (number == script_.length && script_.end == LinkEnd::damaged) {
      write_bytes(kDamagedFrame, sizeof kDamagedFrame);
    } else if (number == script_.length && script_.end == LinkEnd::abort) {
      const Bytes code{static_cast<std::uint8_t>(script_.abort_code >> 8),
                       static_cast<std::uint8_t>(script_.abort_code & 0xFF)};
      write_encoded(encode_frame(kFrameAbort, code.data(), code.size()));
    } else if (!closed_) {
      closed_ = true;  // the server's receive finds the end of the link
      shutdown(fd_, SHUT_WR);
    }
  }

  // Once the server's side is closed: the rest of what it sent, decoded.
  void finish(ServerEnd& end) {
    drain(true);
    decode(end);
  }

 private:
  void write_frame(const Bytes& packet) {
    write_encoded(encode_frame(kFramePacket, packet.data(), packet.size()));
  }
  void write_encoded(const std::vector<std::uint8_t>& frame) {
    write_bytes(frame.data(), frame.size());
  }
  void write_bytes(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
      const ssize_t n = send(fd_, bytes, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "the handheld cannot write";
        return;
      }
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Reads what is there (until_end: everything up to the end of the stream).
  // Between two receives the server sends a few frames at most, so one read
  // of a large buffer mostly takes them all.
  void drain(bool until_end) {
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, until_end ? 0 : MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received_.insert(received_.end(), buffer, buffer + n);
      if (!until_end && static_cast<std::size_t>(n) < sizeof buffer) return;
    }
  }

  // The frames of the stream; the first two packets are the handshake's.
  void decode(ServerEnd& end) const {
    std::vector<std::uint8_t> body;
    bool escaped = false;
    int packets = 0;
    for (const std::uint8_t byte : received_) {
      if (byte == kFrameFlag) {
        if (body.empty()) continue;
        const DecodedFrame frame = decode_frame_body(body.data(), body.size());
        body.clear();
        if (frame.kind == DecodedFrame::packet) {
          if (++packets > 2) end.packets.emplace_back(frame.payload, frame.payload + frame.length);
        } else if (frame.kind == DecodedFrame::abort) {
          end.aborted = true;
          end.abort_code = frame.abort_code;
        } else {
          end.damaged_frame = true;
        }
        continue;
      }
      if (end.aborted) end.damaged_frame = true;  // nothing may follow an abort
      if (byte == kFrameEscape) {
        escaped = true;
        continue;
      }
      body.push_back(escaped ? byte ^ kFrameEscapeXor : byte);
      escaped = false;
    }
    if (!body.empty()) end.damaged_frame = true;  // a frame left open
  }

  int fd_;
  const HandheldScript& script_;
  int fed_ = -1;
  bool closed_ = false;
  std::vector<std::uint8_t> received_;
};

// The server's link, with the handheld's turn before each of its receives.
class ScriptedLink : public Link {
 public:
  ScriptedLink(Link& link, ScriptedHandheld& handheld) : link_(link), handheld_(handheld) {}
  int send(const std::uint8_t* data, std::size_t length) override {
    receives_by_last_send = receives;
    return link_.send(data, length);
  }
  int receive(std::uint8_t* buffer, std::size_t maximum) override {
    handheld_.before_receive(handshake_done_ ? receives + 1 : 0);
    if (handshake_done_) ++receives;
    handshake_done_ = true;
    return link_.receive(buffer, maximum);
  }
  void abort(std::int16_t code) override { link_.abort(code); }

  int receives = 0;
  int receives_by_last_send = 0;

 private:
  Link& link_;
  ScriptedHandheld& handheld_;
  bool handshake_done_ = false;
};

}  // namespace

std::vector<Bytes> request_with_block(const Bytes& request, const Bytes& block) {
  std::vector<Bytes> packets{request};
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(kPieceSize, block.size() - at);
    packets.emplace_back(block.begin() + static_cast<long>(at),
                         block.begin() + static_cast<long>(at + piece));
    at += piece;
  } while (at < block.size());
  return packets;
}

std::map<std::string, std::string> files_in(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : directory_names(directory)) {
    files[name] = read_file(directory + "/" + name);
  }
  return files;
}

ServerEnd run_scripted_server(const std::map<std::string, std::string>& files,
                              const HandheldScript& script,
                              const std::function<void(CapturingPlatform&)>& arrange,
                              const std::function<void(CapturingPlatform&)>& inspect) {
  ServerEnd end;
  TempDir dir;
  for (const auto& [name, bytes] : files) write_file(dir.path() + "/" + name, bytes);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return end;
  }
  ScriptedHandheld handheld(pair[1], script);
  {
    StreamLink server_link(pair[0], pair[0]);
    PosixPlatform posix;
    CapturingPlatform platform(posix);
    if (arrange) arrange(platform);
    ScriptedLink link(server_link, handheld);
    end.exit_status = server_main(platform, link);
    end.receives = link.receives;
    end.receives_by_last_send = link.receives_by_last_send;
    end.out = platform.out;
    end.err = platform.err;
    end.live_allocations = platform.live_allocations();
    if (inspect) inspect(platform);
  }  // the server's end of the link closes here
  handheld.finish(end);
  close(pair[1]);
  end.files = files_in(dir.path());
  return end;
}

}  // namespace kesto::testing
