// The two-line status screen that ends TRANSMIT, RECEIVE and MERGE (the
// status packet's layout is in link/protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

// build_status with the log's warning count, then link_send. Waits for nothing.
Status send_status(Session& session, int m);

}  // namespace kesto
