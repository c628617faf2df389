// The store file: the handheld's entry block exactly as it travels on the
// link. A missing file is an empty diary. The file is only ever replaced
// whole: a new version goes to a temporary file beside it, is synced and
// renamed over the old one, so a reader sees the old block or the new one.
#pragma once

#include <optional>
#include <string>

#include "handheld/peer.h"
#include "tallymate/entry.h"

namespace kesto::tallymate {

// $XDG_DATA_HOME/tallymate/diary, else $HOME/.local/share/tallymate/diary;
// "" when neither variable is set.
std::string default_store_path();

// The block in the store, {0} for a missing file. nullopt with the reason in
// error when the file cannot be read, or holds no well-formed block or an
// entry outside the diary's ranges (a damaged store: error then says how to
// recover).
std::optional<Bytes> load_store(const std::string& path, std::string& error);

// What tallymate diary check and clear learn of a store: whether it could be
// read (error says why not), and if so its first fault (nullopt for a sound
// store) and the number of its entries when sound.
struct StoreCheck {
  bool read = false;
  std::string error;
  std::optional<BlockFault> fault;
  std::size_t entries = 0;
};
StoreCheck check_store(const std::string& path);

// Keeps the store's file as it is under the first free name of
// PATH.damaged, PATH.damaged.2, ... (a hard link of the file a symbolic link
// names, else a copy), before the store is replaced. Returns the name, or ""
// with the reason in error.
std::string keep_damaged_store(const std::string& path, std::string& error);

// Replaces the store with the block, creating its directory if need be.
// Returns "" on success, else what failed; the old file is then untouched.
std::string save_store(const std::string& path, const Bytes& block);

}  // namespace kesto::tallymate
