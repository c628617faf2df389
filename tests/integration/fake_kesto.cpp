// fake_kesto: a server that misbehaves on purpose, for the client's tests of
// what the real one never does. It opens KSLINK as the server does, plays the
// handshake, answers REQ_MENU_TEXTS and REQ_PROGRESS_TEXT properly, and then
// meets the first other request as its one argument says:
//   silent       takes the request and never answers again (until the link ends)
//   die-in-block opens the block transfer, takes one piece and kills itself (SIGKILL)
//   abort=N      aborts the link with code N
//   keep-alives  takes the block of a TRANSMIT or MERGE, then sends keep-alives
//                for ever, each answered (as a server in endless work)
//   deaf         takes the block of a TRANSMIT or MERGE, then sends keep-alives
//                and reads nothing more (the answers pile up in the stream)
//   block=HEX    answers a RECEIVE with the block of those bytes, then the
//                status screen "RECEIVE OK"
//   escapes      every text it sends holds terminal escape sequences (menu
//                block, progress texts, the status screen of TRANSMIT, the
//                saved defaults); any other request is aborted with -67, whose
//                words (FILE) are such a text too
//   menu-refused aborts the link with -5 when asked for the menu block; the
//                file check and the defaults requests are answered (none
//                saved), any other request is aborted with -5 too
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "handheld/peer.h"
#include "link/link.h"
#include "link/protocol.h"
#include "tests/support/menu_block.h"

namespace {

using kesto::Bytes;

// A packet of the head's bytes and then the text's, made at its whole size
// at once. (Grown by an insert after a head of a few bytes, a vector makes
// GCC 12 see its old storage as those bytes and warn of a copy past them.)
Bytes packet_of(std::initializer_list<std::uint8_t> head, std::string_view text) {
  Bytes packet(head.size() + text.size());
  std::copy(head.begin(), head.end(), packet.begin());
  std::copy(text.begin(), text.end(), packet.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return packet;
}

// The server's side of a block transfer from the handheld: the announced
// size of the request packet, each piece acknowledged, the last wait.
bool take_block(kesto::StreamLink& link, const Bytes& request) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()) == 0; };
  const std::size_t size = static_cast<std::size_t>(request[1] << 8) | request[2];
  Bytes piece(kesto::kMaxPacket);
  if (!send({})) return false;
  std::size_t got = 0;
  do {
    const int n = link.receive(piece.data(), piece.size());
    if (n < 0 || !send({})) return false;
    got += static_cast<std::size_t>(n);
  } while (got < size);
  return link.receive(nullptr, 0) >= 0;
}

Bytes bytes_of_hex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// RECEIVE answered with block, as the real server sends it.
int send_block_and_status(kesto::StreamLink& link, const Bytes& block) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()) == 0; };
  const auto wait = [&] { return link.receive(nullptr, 0) >= 0; };
  if (!send({static_cast<std::uint8_t>(block.size() >> 8),
             static_cast<std::uint8_t>(block.size() & 0xFF)}) ||
      !wait()) {
    return 1;
  }
  for (std::size_t at = 0; at < block.size(); at += kesto::kPieceSize) {
    const std::size_t n = std::min(kesto::kPieceSize, block.size() - at);
    if (!send(Bytes(block.begin() + static_cast<std::ptrdiff_t>(at),
                    block.begin() + static_cast<std::ptrdiff_t>(at + n))) ||
        !wait()) {
      return 1;
    }
  }
  std::string status = std::string("RECEIVE OK").append(6, ' ') + "press space key ";
  const Bytes screen = packet_of({34, kesto::kScreenCode, 16}, status);
  if (!send({}) || !wait() || !send(screen)) return 1;
  while (link.receive(nullptr, 0) >= 0) {
  }
  return 0;
}

// Keep-alives for ever: answered ones until the link ends (status 0), or
// unanswered ones until a send fails (status 0 when the link has ended).
int endless_keep_alives(kesto::StreamLink& link, bool answered) {
  const Bytes keep_alive(kesto::kKeepAliveLength, kesto::kKeepAliveByte);
  for (;;) {
    const int sent = link.send(keep_alive.data(), keep_alive.size());
    if (sent != 0) return sent == kesto::LINK_ENDED ? 0 : 1;
    if (answered) {
      const int n = link.receive(nullptr, 0);
      if (n < 0) return n == kesto::LINK_ENDED ? 0 : 1;
    }
  }
}

// Texts that retitle, clear, recolour or rewrite a terminal when shown raw.
constexpr const char* kHostileProgress = "\x1b]0;PWNED\x07\x1b[2J\rSending...";
constexpr const char* kHostileLine1 = "\x1b]0;PWNED\x07\x1b[2J\r\t";               // 16 bytes
constexpr const char* kHostileLine2 = "\x1b[5mBLINK\x7f\x08\x08\x08\x08\x08\x08";  // 16 bytes
constexpr const char* kHostileName = "\x1b]0;N\x07";  // 6 of at most 8 bytes
constexpr const char* kHostilePath = "C:\\\x1b[2J\\D.TXT";

// The menu block with escape sequences in place of some of its words, each
// of the word's length, so that every count stays right.
Bytes hostile_menu_block() {
  Bytes block = kesto::testing::expected_menu_block();
  const auto overwrite = [&](const char* word, const char* hostile) {
    const Bytes counted = packet_of({static_cast<std::uint8_t>(std::strlen(word))}, word);
    const auto at = std::search(block.begin(), block.end(), counted.begin(), counted.end());
    if (at != block.end()) std::copy(hostile, hostile + std::strlen(hostile), at + 1);
  };
  overwrite("MERGE", "\x1b[31m");
  overwrite("QUIT", "\x1b[2J");
  overwrite("press space key", "\x1b]0;PWNED\x07\x1b[2J\r");
  overwrite("FILE", "\x1b[2J");
  overwrite("Saving...", "\x1b[2J\x1b[H\r\t");
  return block;
}

Bytes counted(const char* text) {
  return packet_of({static_cast<std::uint8_t>(std::strlen(text))}, text);
}

// The requests of the escapes mode; false when the link is over.
bool serve_with_escapes(kesto::StreamLink& link, const Bytes& request) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()) == 0; };
  const auto wait = [&] { return link.receive(nullptr, 0) >= 0; };
  if (request[0] == kesto::REQ_TRANSMIT && request.size() >= kesto::REQUEST_NAME) {
    if (!take_block(link, request)) return false;
    const Bytes status =
        packet_of({kesto::kStatusPacketSize - 1, kesto::kScreenCode, kesto::kStatusLineSize},
                  std::string(kHostileLine1, kesto::kStatusLineSize) +
                      std::string(kHostileLine2, kesto::kStatusLineSize));
    return send(status) && wait();
  }
  if (request[0] == kesto::REQ_LOAD_DEFAULTS) {
    return send(counted(kHostileName)) && wait() && send(counted(kHostilePath)) && wait();
  }
  link.abort(kesto::ABORT_FILE_CANNOT_OPEN);
  return false;
}

// The requests of the menu-refused mode; false when the link is over.
bool serve_without_menu(kesto::StreamLink& link, std::uint8_t request) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()) == 0; };
  switch (request) {
    case kesto::REQ_CHECK_FILE:
    case kesto::REQ_SAVE_DEFAULT_NAME:
    case kesto::REQ_SAVE_DEFAULT_PATH:
      return send({});
    case kesto::REQ_LOAD_DEFAULTS:
      return send({}) && link.receive(nullptr, 0) >= 0 && send({});
    default:
      link.abort(-5);
      return false;
  }
}

int serve(kesto::StreamLink& link, const std::string& mode) {
  const auto send = [&](const Bytes& p) { return link.send(p.data(), p.size()); };
  const auto wait = [&] { return link.receive(nullptr, 0); };
  Bytes packet(kesto::kMaxPacket);
  if (send({}) != 0 || link.receive(packet.data(), 1) < 0 || send({}) != 0) return 1;
  for (;;) {
    const int n = link.receive(packet.data(), packet.size());
    if (n < 0) return n == kesto::LINK_ENDED ? 0 : 1;
    if (n == 0) continue;
    if (mode == "menu-refused") {
      if (!serve_without_menu(link, packet[0])) return 1;
    } else if (packet[0] == kesto::REQ_MENU_TEXTS) {
      const Bytes block =
          mode == "escapes" ? hostile_menu_block() : kesto::testing::expected_menu_block();
      const auto size = static_cast<std::uint8_t>(block.size());
      if (send({0, size}) != 0 || wait() < 0 || send(block) != 0 || wait() < 0 || send({}) != 0) {
        return 1;
      }
    } else if (packet[0] == kesto::REQ_PROGRESS_TEXT) {
      const std::string text = mode == "escapes" ? kHostileProgress : "Sending...";
      const Bytes reply =
          packet_of({static_cast<std::uint8_t>(text.size() + 1), kesto::kScreenCode}, text);
      if (send(reply) != 0) return 1;
    } else if (mode == "escapes") {
      if (!serve_with_escapes(link, Bytes(packet.begin(), packet.begin() + n))) return 1;
    } else if (mode == "silent") {
      while (link.receive(nullptr, 0) >= 0) {
      }
      return 0;
    } else if (mode == "die-in-block") {
      if (send({}) != 0 || link.receive(packet.data(), packet.size()) < 0 || send({}) != 0) {
        return 1;
      }
      ::kill(::getpid(), SIGKILL);
    } else if (mode == "keep-alives" || mode == "deaf") {
      const bool with_block = packet[0] == kesto::REQ_TRANSMIT || packet[0] == kesto::REQ_MERGE;
      if (with_block && !take_block(link, Bytes(packet.begin(), packet.begin() + n))) return 1;
      return endless_keep_alives(link, mode == "keep-alives");
    } else if (mode.rfind("block=", 0) == 0) {
      return send_block_and_status(link, bytes_of_hex(mode.substr(6)));
    } else if (mode.rfind("abort=", 0) == 0) {
      link.abort(static_cast<std::int16_t>(std::atoi(mode.c_str() + 6)));
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: fake_kesto silent|die-in-block|abort=N|keep-alives|deaf|block=HEX|escapes|"
                 "menu-refused\n");
    return 2;
  }
  auto link = kesto::open_link(std::getenv("KSLINK"), kesto::LinkSide::server);
  return serve(*link, argv[1]);
}
