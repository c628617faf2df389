// Entry blocks over the link, in pieces of at most 255 bytes, each answered
// by an empty packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "server/state.h"

namespace kesto {

// Allocates size + 1 bytes into field (releasing what it held), sends an
// empty packet, receives pieces until size bytes have arrived, acknowledging
// each, then waits once more. Never writes beyond size + 1 bytes. No memory:
// abort code 6.
void receive_block(ServerState& state, std::uint8_t*& field, std::uint16_t size);

// Sends the size packet (high byte, low byte), then the pieces, each awaited,
// then the empty end packet. No wait after it.
void send_block(ServerState& state, std::uint16_t size, const std::uint8_t* block);

// REQ_MENU_TEXTS: reloads the text set and sends its 223-byte menu block.
void handle_menu_texts(ServerState& state);

}  // namespace kesto
