// The status packet's assembly, open to its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "texts/texts.h"

namespace kesto {

// Builds the status packet for completion message m (17, 20 or 21), or for
// the warning count when there were warnings, into packet
// (kStatusPacketSize bytes); returns its size.
std::size_t build_status(const TextState& texts, std::uint8_t warning_count, int m,
                         std::uint8_t* packet);

}  // namespace kesto
