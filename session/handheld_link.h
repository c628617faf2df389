// The session's exchanges with the handheld: packets, waits, the keep-alive
// and the block transfer. Each returns what happened: ok, or the
// failure as a status: Status::link with the link's code, or, when the
// handheld ended the link while the server waited for a packet,
// Status::link_cut (in the middle of a request) or Status::link_ended (at
// rest: the wait for a request and a request's final wait, where the
// handheld may end it). The request loop decides what a failure means.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry/block.h"
#include "link/protocol.h"
#include "link/status.h"
#include "session/session.h"

namespace kesto {

// Writes what the console holds back first (Platform::flush_console).
Status link_send(Session& session, const std::uint8_t* buffer, std::size_t length);
// received: the number of bytes stored (at most maximum).
Status link_receive(Session& session, std::uint8_t* buffer, std::size_t maximum, int& received);
// link_receive where the handheld may end the link: its end is then
// Status::link_ended, the normal end of a run.
Status link_receive_at_rest(Session& session, std::uint8_t* buffer, std::size_t maximum,
                            int& received);
// The final wait of a request: link_receive_at_rest of an empty packet.
Status final_wait(Session& session);
// Writes what the console holds back, then sends an abort frame; failures
// are ignored. Only the request loop aborts.
void link_abort(Session& session, std::int16_t code);

// The empty packet: ready, done, nothing to send.
Status send_empty_packet(Session& session);
// Waits for the handheld's next packet and ignores its content.
Status wait_for_handheld(Session& session);
// Sends 255, 255 and waits for the handheld's empty packet. The console
// stays as it is.
Status keep_alive(Session& session);

// Entry blocks over the link, in pieces of at most kPieceSize bytes, each
// answered by an empty packet.
//
// Gives block a fresh area of size + 1 bytes (releasing what it held),
// sends an empty packet, receives pieces until size bytes have arrived,
// acknowledging each, then waits once more. Never writes beyond size + 1
// bytes; the block's size is then size. No memory: abort code 6.
Status receive_block(Session& session, Block& block, std::uint16_t size);

// Sends the size packet (high byte, low byte), then the pieces, each awaited,
// then the empty end packet. No wait after it.
Status send_block(Session& session, std::uint16_t size, const std::uint8_t* block);

}  // namespace kesto
