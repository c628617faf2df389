#include "tests/sweeps/scripted_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "link/protocol.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// Counts the server's receives and lets the test look before each.
class WatchedLink : public Link {
 public:
  WatchedLink(Link& link, const BeforeReceive& before) : link_(link), before_(before) {}
  int send(const std::uint8_t* data, std::size_t length) override {
    return link_.send(data, length);
  }
  int receive(std::uint8_t* buffer, std::size_t maximum) override {
    if (handshake_done_) {
      ++receives;
      if (before_) before_(receives);
    }
    handshake_done_ = true;  // the first receive is the language byte
    return link_.receive(buffer, maximum);
  }
  void abort(std::int16_t code) override { link_.abort(code); }

  int receives = 0;

 private:
  Link& link_;
  const BeforeReceive& before_;
  bool handshake_done_ = false;
};

// A frame whose check sequence is wrong: kind 'P', one byte, a bad FCS.
const std::uint8_t kDamagedFrame[] = {0x7E, 0x50, 0x01, 0x00, 0x00, 0x7E};

void queue_script(StreamLink& handheld, const HandheldScript& script) {
  std::vector<Bytes> packets = script.packets;
  packets.insert(packets.end(), static_cast<std::size_t>(script.answers), Bytes{});
  if (script.end != LinkEnd::close && !packets.empty()) packets.pop_back();
  const Bytes language{0};
  EXPECT_EQ(handheld.send(language.data(), language.size()), 0);
  for (const Bytes& packet : packets) {
    EXPECT_EQ(handheld.send(packet.data(), packet.size()), 0);
  }
  if (script.end == LinkEnd::damaged) {
    EXPECT_EQ(handheld.send_raw(kDamagedFrame, sizeof kDamagedFrame), 0);
  } else if (script.end == LinkEnd::abort) {
    handheld.abort(script.abort_code);
  }
}

// Everything the server sent, once its side is closed.
void take_packets(HandheldPeer& peer, ServerEnd& end) {
  for (int handshake = 0;; ++handshake) {
    Received r = peer.receive();
    if (r.code == LINK_ABORTED) {
      end.aborted = true;
      end.abort_code = r.abort_code;
      return;
    }
    if (!r.ok()) {
      EXPECT_EQ(r.code, LINK_ENDED);
      return;
    }
    if (handshake >= 2) end.packets.push_back(r.bytes);
  }
}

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
                              const std::function<void(CapturingPlatform&)>& inspect,
                              const BeforeReceive& before_receive) {
  ServerEnd end;
  TempDir dir;
  for (const auto& [name, bytes] : files) write_file(dir.path() + "/" + name, bytes);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return end;
  }
  // Room for all the server sends while nobody reads.
  const int room = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  auto server_link = std::make_unique<StreamLink>(pair[0], pair[0]);
  StreamLink handheld_link(pair[1], pair[1]);
  handheld_link.set_receive_timeout(5000);
  HandheldPeer peer(handheld_link);
  queue_script(handheld_link, script);
  // The handheld is done sending: the server's receive after the last packet
  // finds the end of the link; what the server sends still arrives.
  shutdown(pair[1], SHUT_WR);
  {
    PosixPlatform posix;
    CapturingPlatform platform(posix);
    if (arrange) arrange(platform);
    WatchedLink link(*server_link, before_receive);
    end.exit_status = server_main(platform, link);
    end.receives = link.receives;
    end.out = platform.out;
    end.err = platform.err;
    end.live_allocations = platform.live_allocations();
    if (inspect) inspect(platform);
  }
  server_link.reset();
  take_packets(peer, end);
  end.files = files_in(dir.path());
  return end;
}

}  // namespace kesto::testing
