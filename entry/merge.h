// The merge of the PC file's entries with the handheld's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "entry/block.h"
#include "entry/reporter.h"

namespace kesto {

// Walks pc (the PC file's block) and handheld side by side, each bounded by
// its span as well as by its end marker, into a new block built in out.
// Equal keys are combined: a text that contains the other stands, else the
// two are joined with "+" up to 63 characters (warning 6 with the pair as
// the input when the join is cut). The block's size is then out.size().
// No memory, or a result of 65535 bytes or more: abort code 6; a failed
// report or growth: its status.
Status merge_blocks(std::span<const std::uint8_t> pc, std::span<const std::uint8_t> handheld,
                    BlockBuilder& out, Reporter& reporter);

}  // namespace kesto
