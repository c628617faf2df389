// fake_kesto: a server that misbehaves on purpose, for the client's tests of
// what the real one never does. It opens KSLINK as the server does, plays the
// handshake, answers REQ_MENU_TEXTS and REQ_PROGRESS_TEXT properly, and then
// meets the first other request as its one argument says:
//   silent       takes the request and never answers again (until the link ends)
//   die-in-block opens the block transfer, takes one piece and kills itself (SIGKILL)
//   abort=N      aborts the link with code N
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "handheld/peer.h"
#include "link/link.h"
#include "link/protocol.h"
#include "tests/support/menu_block.h"

namespace {

using kesto::Bytes;

int serve(kesto::StreamLink& link, const std::string& mode) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()); };
  const auto wait = [&] { return link.receive(nullptr, 0); };
  Bytes packet(kesto::kMaxPacket);
  if (send({}) != 0 || link.receive(packet.data(), 1) < 0 || send({}) != 0) return 1;
  for (;;) {
    const int n = link.receive(packet.data(), packet.size());
    if (n < 0) return n == kesto::LINK_ENDED ? 0 : 1;
    if (n == 0) continue;
    if (packet[0] == kesto::REQ_MENU_TEXTS) {
      const Bytes block = kesto::testing::expected_menu_block();
      const auto size = static_cast<std::uint8_t>(block.size());
      if (send({0, size}) != 0 || wait() < 0 || send(block) != 0 || wait() < 0 || send({}) != 0) {
        return 1;
      }
    } else if (packet[0] == kesto::REQ_PROGRESS_TEXT) {
      const std::string text = "Sending...";
      Bytes reply{static_cast<std::uint8_t>(text.size() + 1), kesto::kScreenCode};
      reply.insert(reply.end(), text.begin(), text.end());
      if (send(reply) != 0) return 1;
    } else if (mode == "silent") {
      while (link.receive(nullptr, 0) >= 0) {
      }
      return 0;
    } else if (mode == "die-in-block") {
      if (send({}) != 0 || link.receive(packet.data(), packet.size()) < 0 || send({}) != 0) {
        return 1;
      }
      ::kill(::getpid(), SIGKILL);
    } else if (mode.rfind("abort=", 0) == 0) {
      link.abort(static_cast<std::int16_t>(std::atoi(mode.c_str() + 6)));
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_kesto silent|die-in-block|abort=N\n");
    return 2;
  }
  auto link = kesto::open_link(std::getenv("KSLINK"), kesto::LinkSide::server);
  return serve(*link, argv[1]);
}
