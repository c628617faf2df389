// The two-line status screen that ends TRANSMIT, RECEIVE and MERGE.
//
// Status packet, 35 bytes:
//   0      34, the bytes that follow
//   1      12
//   2      16
//   3..18  line 1: message m, or the warning count and "WARNING(S)"
//   19..34 line 2: message 19 ("press space key")
#pragma once

#include <cstddef>

#include "link/protocol.h"
#include "server/state.h"

namespace kesto {

// Builds the status packet for completion message m (17, 20 or 21) and
// warning_count in state.packet; returns its size.
std::size_t build_status(ServerState& state, int m);
// build_status, then link_send. Waits for nothing.
void send_status(ServerState& state, int m);

}  // namespace kesto
