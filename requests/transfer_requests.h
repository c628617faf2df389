// TRANSMIT, RECEIVE and MERGE: the diary between the handheld and the PC file.
// Each returns ok after its final wait, or the failure that ends the server.
#pragma once

#include <cstdint>
#include <memory>

#include "entry/block.h"
#include "entry/entry_file.h"
#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

inline constexpr int kEntriesBeforeKeepAlive = 50;

Status handle_transmit(Session& session, std::uint16_t size, std::uint8_t kind, const char* name);
Status handle_receive(Session& session, std::uint8_t kind, const char* name);
Status handle_merge(Session& session, std::uint16_t size, std::uint8_t kind,
                    std::uint8_t destination, const char* name);

// The PC file of kind (FILE_KIND_TEXT, any other a Sidekick file) named,
// opened with mode OPEN_READ or OPEN_CREATE into file. On failure the file
// layer's status, and file holds nothing.
Status open_pc_file(Session& session, std::uint8_t kind, const char* name, int mode,
                    std::unique_ptr<EntryFile>& file);

// Writes the block's entries (bounded by size) to a new PC file of kind,
// which takes the old file's place once complete. From the 51st entry on a
// keep-alive goes before each entry. A failure leaves the old file.
Status write_pc_file(Session& session, std::uint8_t kind, const char* name,
                     const std::uint8_t* block, std::uint16_t size);

// Reads the open PC file to its end into a new block built in block, and
// sorts it.
Status read_pc_file(Session& session, EntryFile& file, Block& block);

}  // namespace kesto
