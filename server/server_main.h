// The whole life of the server: start-up, the language handshake and the
// request loop, which ends when the link ends or a request fails. Only here
// is a failure turned into an abort of the link and the end of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/link.h"
#include "link/status.h"
#include "platform/platform.h"
#include "session/session.h"

namespace kesto {

inline constexpr std::size_t kLongestRequest = 260;
inline constexpr std::size_t kRequestBufferSize = kLongestRequest + 1;  // and a zero after it

// Serves one link; returns the exit status (EXIT_LINK_ENDED or EXIT_FATAL).
int server_main(Platform& platform, Link& link);

}  // namespace kesto
