// The stable sort of an entry block by entry_earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/status.h"
#include "platform/platform.h"

namespace kesto {

// sort_block_with on a scratch area from the platform. No memory: abort code
// 6, the block left as it was.
Status sort_block(Platform& platform, std::span<std::uint8_t> block);

}  // namespace kesto
