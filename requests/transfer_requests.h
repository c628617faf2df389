// TRANSMIT, RECEIVE and MERGE: the diary between the handheld and the PC file.
// Each returns ok after its final wait, or the failure that ends the server.
#pragma once

#include <cstdint>

#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

Status handle_transmit(Session& session, std::uint16_t size, std::uint8_t kind, const char* name);
Status handle_receive(Session& session, std::uint8_t kind, const char* name);
Status handle_merge(Session& session, std::uint16_t size, std::uint8_t kind,
                    std::uint8_t destination, const char* name);

}  // namespace kesto
