#include "session/block_transfer.h"

#include <algorithm>

#include "entry/entry.h"
#include "session/session_link.h"

namespace kesto {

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
