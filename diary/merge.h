// The merge of the PC file's entries (work_block) with the handheld's
// (handheld_block) into merged_block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

namespace kesto {

inline constexpr std::uint8_t kJoinSeparator = '+';

// True when s (length ls > 0) occurs in t (length lt), folding a..z to A..Z
// only.
bool text_contains(const std::uint8_t* t, std::size_t lt, const std::uint8_t* s, std::size_t ls);

// Walks work_block (bounded by work_size) and handheld_block (bounded by
// handheld_size) side by side into a new merged_block; returns its
// size. Equal keys are combined. No memory, or a result of 65535 bytes or more:
// abort code 6.
std::uint16_t merge_blocks(ServerState& state);

}  // namespace kesto
