// TRANSMIT, RECEIVE and MERGE: the diary between the handheld and the PC file.
#pragma once

#include <cstdint>

#include "link/protocol.h"
#include "server/state.h"

namespace kesto {

inline constexpr int kEntriesBeforeKeepAlive = 50;

void handle_transmit(ServerState& state, std::uint16_t size, std::uint8_t kind, const char* name);
void handle_receive(ServerState& state, std::uint8_t kind, const char* name);
void handle_merge(ServerState& state, std::uint16_t size, std::uint8_t kind,
                  std::uint8_t destination, const char* name);

// Writes the block (bounded by size) to the PC file named, through the
// converter of file_kind. Returns 0, or the negative file error code.
int write_pc_file(ServerState& state, const char* name, const std::uint8_t* block,
                  std::uint16_t size);

// Reads the open pc_file to its end into a new block in field, sorts it and
// returns its size.
std::uint16_t read_pc_file(ServerState& state, std::uint8_t*& field);

}  // namespace kesto
