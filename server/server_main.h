// The whole life of the server: start-up, the language handshake and the
// request loop, which ends when the link ends or a request fails. Only here
// is a failure turned into an abort of the link and the end of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/status.h"
#include "platform/platform.h"
#include "session/session.h"

namespace kesto {

inline constexpr std::size_t kLongestRequest = 260;
inline constexpr std::size_t kRequestBufferSize = kLongestRequest + 1;  // and a zero after it

// Exit status of a server that cannot start as configured (a KSSYNC that
// breaks its rules), as for a wrong command line.
inline constexpr int EXIT_BAD_SETTING = 2;

// KSSYNC of the platform's environment split into words (session/kssync.h);
// none when it is unset or blank. nullopt after the reason has been told on
// the console: the server is not to start. Read before the link is opened,
// so that a bad one is told at once.
std::optional<std::vector<std::string>> read_sync_command(Platform& platform);

// Serves one link; returns the exit status (EXIT_LINK_ENDED or EXIT_FATAL).
// sync_command: KSSYNC's words (read_sync_command), run after each TRANSMIT
// or MERGE to the PC.
int server_main(Platform& platform, Link& link, std::vector<std::string> sync_command = {});

}  // namespace kesto
