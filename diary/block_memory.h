// The memory of the server state's entry blocks. A block that the server
// builds entry by entry, from a PC file (read_pc_file) or from a merge
// (merge_blocks), starts at kBlockStep bytes and keeps kBlockReserve bytes
// free, so that no converter needs a room check of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

namespace kesto {

inline constexpr std::size_t kBlockStep = 20000;   // first size and growth of a built block
inline constexpr std::size_t kBlockReserve = 512;  // free room kept in a growing block

// Gives field a fresh area of size bytes. The block it held (from an earlier
// request) is released once the new one is had, so the field never holds a
// released area. No memory: abort code 6, the field as it was.
std::uint8_t* new_block(ServerState& state, std::uint8_t*& field, std::size_t size);

// When the bytes in use exceed capacity less kBlockReserve: one keep_alive,
// then field is enlarged to capacity + kBlockStep bytes, keeping its contents,
// and capacity grows with it. No memory: abort code 6.
void keep_block_reserve(ServerState& state, std::uint8_t*& field, std::size_t used,
                        std::size_t& capacity);

// A block of size bytes (end marker included) must be one the handheld can be
// sent: at most kMaxBuiltBlockSize. A larger one ends the request with abort
// code 6, as when memory runs out.
void check_built_size(ServerState& state, std::size_t size);

}  // namespace kesto
