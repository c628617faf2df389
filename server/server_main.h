// The whole life of the server: start-up, the language handshake and the
// request loop. Ends only through shutdown or free_and_exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/link.h"
#include "link/protocol.h"
#include "platform/platform.h"
#include "server/state.h"

namespace kesto {

[[noreturn]] void server_main(Platform& platform, Link& link);

// The language a KSLANG value selects: 1 for francais or french, 2 for
// deutsch or german (ASCII case ignored; a fifth character C-cedilla, as code
// page 437 byte 128 or 135 or in UTF-8, counts as c), else 0.
std::uint8_t language_from_kslang(const std::optional<std::string>& value);

// Runs the handler of one received request (n bytes in a buffer of
// kRequestBufferSize); anything that is not a request is dropped.
void dispatch_request(ServerState& state, std::uint8_t* request, int n);

// REQ_PROGRESS_TEXT: message 22 + which as a counted text after the byte 12.
// A which above 2 gets no reply.
void handle_progress_text(ServerState& state, std::uint8_t which);

}  // namespace kesto
