// The two-line status screen that ends TRANSMIT, RECEIVE and MERGE (the
// status packet's layout is in link/protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

// Builds the status packet for completion message m (17, 20 or 21), or for
// the warning count when there were warnings, into packet
// (kStatusPacketSize bytes); returns its size.
std::size_t build_status(const TextState& texts, std::uint8_t warning_count, int m,
                         std::uint8_t* packet);
// build_status with the log's warning count, then link_send. Waits for nothing.
Status send_status(Session& session, int m);

}  // namespace kesto
