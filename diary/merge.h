// The merge of the PC file's entries (work_block) with the handheld's
// (handheld_block) into merged_block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diary/entry_combine.h"  // text_contains, the same-time rule
#include "server/state.h"

namespace kesto {

// Walks work_block (bounded by work_size) and handheld_block (bounded by
// handheld_size) side by side into a new merged_block; returns its
// size. Equal keys are combined. No memory, or a result of 65535 bytes or more:
// abort code 6.
std::uint16_t merge_blocks(ServerState& state);

}  // namespace kesto
