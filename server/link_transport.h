// The server's layer over the link: a failed send or receive ends the server
// (printing error text 5, except for a receive that met LINK_ENDED), so a
// caller only ever sees success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "server/state.h"

namespace kesto {

void link_send(ServerState& state, const std::uint8_t* buffer, std::size_t length);
// Returns the number of bytes received (at most maximum). The link's end
// here ends the server with EXIT_FATAL: the request was cut off.
int link_receive(ServerState& state, std::uint8_t* buffer, std::size_t maximum);
// link_receive where the handheld may end the link, the normal end of a run
// (EXIT_LINK_ENDED): the wait for a request and a request's final wait.
int link_receive_at_rest(ServerState& state, std::uint8_t* buffer, std::size_t maximum);
// The final wait of a request: link_receive_at_rest of an empty packet.
void final_wait(ServerState& state);
void link_abort(ServerState& state, std::int16_t code);

// The empty packet: ready, done, nothing to send.
void send_empty_packet(ServerState& state);
// Waits for the handheld's next packet and ignores its content.
void wait_for_handheld(ServerState& state);
// Sends 255, 255 and waits for the handheld's empty packet.
void keep_alive(ServerState& state);

// The fatal-error path of every handler: link_abort with the code, then shutdown.
[[noreturn]] void abort_and_shutdown(ServerState& state, std::int16_t code);

}  // namespace kesto
