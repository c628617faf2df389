// The sort's own step, open to its tests.
#pragma once

#include <cstdint>
#include <span>

namespace kesto {

// Sorts block (end marker included) in place, stable, using scratch
// (block.size() bytes) as its one copy. Linear for a block already in order.
void sort_block_with(std::span<std::uint8_t> block, std::uint8_t* scratch);

}  // namespace kesto
