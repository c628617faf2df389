// Entry blocks over the link, in pieces of at most kPieceSize bytes, each
// answered by an empty packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry/block.h"
#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

// Gives block a fresh area of size + 1 bytes (releasing what it held),
// sends an empty packet, receives pieces until size bytes have arrived,
// acknowledging each, then waits once more. Never writes beyond size + 1
// bytes; the block's size is then size. No memory: abort code 6.
Status receive_block(Session& session, Block& block, std::uint16_t size);

// Sends the size packet (high byte, low byte), then the pieces, each awaited,
// then the empty end packet. No wait after it.
Status send_block(Session& session, std::uint16_t size, const std::uint8_t* block);

}  // namespace kesto
