// The steps of the server's life, open to its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/status.h"
#include "session/session.h"

namespace kesto {

// Runs the handler of one received request (n bytes in a buffer of
// kRequestBufferSize); anything that is not a request is dropped. Returns the
// handler's status.
Status dispatch_request(Session& session, std::uint8_t* request, int n);

// The end of the server after a failure: a failed link call shows error
// text 5 (a link that the handheld ended while the server waited ends
// silently: with EXIT_LINK_ENDED at rest unless a signal ended it, with
// EXIT_FATAL in the middle of a request), an abort code goes to the
// handheld, then the log is closed.
// Returns the exit status. The session's blocks and files are released as
// it goes.
int end_server(Session& session, const Status& failure);

}  // namespace kesto
