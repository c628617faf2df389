#include "diary/block_transfer.h"

#include <algorithm>

#include "diary/block_memory.h"
#include "diary/entry.h"
#include "server/link_transport.h"

namespace kesto {

void receive_block(ServerState& state, std::uint8_t*& field, std::uint16_t size) {
  std::uint8_t* block = new_block(state, field, std::size_t{size} + 1);
  // The spare byte ends the block even when the handheld's own end marker is missing.
  block[size] = kEndMarker;

  send_empty_packet(state);
  // Each piece is received with a maximum no larger than the room left, so
  // bytes beyond the announced size are dropped, never stored. A size of 0
  // still takes its one (empty) data packet.
  std::size_t received = 0;
  do {
    const std::size_t room = std::min(kPieceSize, std::size_t{size} - received);
    const int n = link_receive(state, room == 0 ? nullptr : block + received, room);
    send_empty_packet(state);
    received += static_cast<std::size_t>(n);
  } while (received < size);
  wait_for_handheld(state);
}

void send_block(ServerState& state, std::uint16_t size, const std::uint8_t* block) {
  const std::uint8_t size_packet[2] = {static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size & 0xFF)};
  link_send(state, size_packet, sizeof size_packet);
  wait_for_handheld(state);
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t piece = std::min(kPieceSize, std::size_t{size} - sent);
    link_send(state, block + sent, piece);
    wait_for_handheld(state);
    sent += piece;
  }
  send_empty_packet(state);
}

void handle_menu_texts(ServerState& state) {
  use_text_set(state.texts);
  send_block(state, static_cast<std::uint16_t>(kMenuBlockSize), state.texts.text_set);
}

}  // namespace kesto
