// The server's one way out.
#pragma once

#include "server/state.h"

namespace kesto {

// Closes an open PC file (a file still being written is abandoned, so the old
// file stays) and the log, then free_and_exit. Ends with state.exit_status.
[[noreturn]] void shutdown(ServerState& state);

// Ends the use of an open PC file without a report, by the operation of its
// file_kind; a file still being written is abandoned. pc_file is left as it was.
void discard_pc_file(ServerState& state);

// Frees the three entry blocks and ends the process with state.exit_status.
[[noreturn]] void free_and_exit(ServerState& state);

}  // namespace kesto
