// The date-and-time order of entries, and the stable sort of a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

namespace kesto {

// True when a's key (year, month, day, hour, minute, each compared as a
// signed 8-bit number) is strictly earlier than b's.
bool entry_earlier(const std::uint8_t* a, const std::uint8_t* b);

// Sorts block (size bytes, end marker included) in place, stable, using
// scratch (size bytes) as its one copy. Linear for a block already in order.
void sort_block_with(std::uint8_t* block, std::size_t size, std::uint8_t* scratch);

// sort_block_with on a scratch area from the platform. No memory: abort code
// 6, the block left as it was.
void sort_block(ServerState& state, std::uint8_t* block, std::size_t size);

}  // namespace kesto
