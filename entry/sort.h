// The stable sort of an entry block by entry_earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "entry/entry_value.h"
#include "link/status.h"
#include "platform/platform.h"

namespace kesto {

// sort_block_with on a scratch area from the platform. No memory: abort code
// 6, the block left as it was.
Status sort_block(Platform& platform, std::span<std::uint8_t> block);

// The records of a block held as bytes (as BlockWalker walks it: a record
// that runs past the size ends them), sorted the same way, then the end
// marker.
BlockBytes sorted_block(std::span<const std::uint8_t> block);

}  // namespace kesto
