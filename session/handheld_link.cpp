#include "session/handheld_link.h"

#include <algorithm>

#include "entry/entry.h"

namespace kesto {

namespace {

Status send_packet(Session& session, const std::uint8_t* buffer, std::size_t length) {
  const int result = session.link.send(buffer, length);
  if (result != 0) return Status::link(result);
  return Status{};
}

}  // namespace

// What the console holds back goes out before the packet, so that the
// console shows every report before the handheld hears of what they decide.
Status link_send(Session& session, const std::uint8_t* buffer, std::size_t length) {
  session.platform.flush_console();
  return send_packet(session, buffer, length);
}

Status link_receive(Session& session, std::uint8_t* buffer, std::size_t maximum, int& received) {
  received = 0;
  const int result = session.link.receive(buffer, maximum);
  // In the middle of a request the link's end is a cut; only the receives
  // at rest make it the normal end (link_receive_at_rest).
  if (result == LINK_ENDED) return Status::link_cut();
  if (result < 0) return Status::link(result);
  received = result;
  return Status{};
}

Status link_receive_at_rest(Session& session, std::uint8_t* buffer, std::size_t maximum,
                            int& received) {
  const Status s = link_receive(session, buffer, maximum, received);
  return s == Status::link_cut() ? Status::link_ended() : s;
}

Status final_wait(Session& session) {
  int ignored = 0;
  return link_receive_at_rest(session, nullptr, 0, ignored);
}

void link_abort(Session& session, std::int16_t code) {
  session.platform.flush_console();
  session.link.abort(code);
}

Status send_empty_packet(Session& session) {
  return link_send(session, nullptr, 0);
}

Status wait_for_handheld(Session& session) {
  int ignored = 0;
  return link_receive(session, nullptr, 0, ignored);
}

// The console is not flushed here: the reports of a long conversion (one
// each entry, say) go out together, before the status screen or the block.
Status keep_alive(Session& session) {
  static constexpr std::uint8_t kKeepAlive[kKeepAliveLength] = {kKeepAliveByte, kKeepAliveByte};
  if (Status s = send_packet(session, kKeepAlive, sizeof kKeepAlive); !s.ok()) return s;
  return wait_for_handheld(session);
}

Status receive_block(Session& session, Block& block, std::uint16_t size) {
  if (Status s = block.renew(std::size_t{size} + 1); !s.ok()) return s;
  std::uint8_t* bytes = block.data();
  // The spare byte ends the block even when the handheld's own end marker is missing.
  bytes[size] = kEndMarker;
  block.set_size(size);

  if (Status s = send_empty_packet(session); !s.ok()) return s;
  // Each piece is received with a maximum no larger than the room left, so
  // bytes beyond the announced size are dropped, never stored. A size of 0
  // still takes its one (empty) data packet.
  std::size_t received = 0;
  do {
    const std::size_t room = std::min(kPieceSize, std::size_t{size} - received);
    int n = 0;
    if (Status s = link_receive(session, room == 0 ? nullptr : bytes + received, room, n);
        !s.ok()) {
      return s;
    }
    if (Status s = send_empty_packet(session); !s.ok()) return s;
    received += static_cast<std::size_t>(n);
  } while (received < size);
  return wait_for_handheld(session);
}

Status send_block(Session& session, std::uint16_t size, const std::uint8_t* block) {
  const std::uint8_t size_packet[kSizePacketLength] = {static_cast<std::uint8_t>(size >> 8),
                                                       static_cast<std::uint8_t>(size & 0xFF)};
  if (Status s = link_send(session, size_packet, sizeof size_packet); !s.ok()) return s;
  if (Status s = wait_for_handheld(session); !s.ok()) return s;
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t piece = std::min(kPieceSize, std::size_t{size} - sent);
    if (Status s = link_send(session, block + sent, piece); !s.ok()) return s;
    if (Status s = wait_for_handheld(session); !s.ok()) return s;
    sent += piece;
  }
  return send_empty_packet(session);
}

}  // namespace kesto
