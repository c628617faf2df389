// Loopback helpers for tests of the socket transports.
#pragma once

namespace kesto::testing {

// A loopback port that was free a moment ago: the system picks it for a
// socket that is closed again at once. -1 when none could be had.
int free_loopback_port();

}  // namespace kesto::testing
