// The store file: the handheld's entry block exactly as it travels on the
// link. A missing file is an empty diary. The file is only ever replaced
// whole: a new version goes to a temporary file beside it, is synced and
// renamed over the old one, so a reader sees the old block or the new one.
#pragma once

#include <optional>
#include <string>

#include "handheld/peer.h"

namespace kesto::tallymate {

// $XDG_DATA_HOME/tallymate/diary, else $HOME/.local/share/tallymate/diary;
// "" when neither variable is set.
std::string default_store_path();

// The block in the store, {0} for a missing file. nullopt with the reason in
// error when the file cannot be read or holds no well-formed block.
std::optional<Bytes> load_store(const std::string& path, std::string& error);

// Replaces the store with the block, creating its directory if need be.
// Returns "" on success, else what failed; the old file is then untouched.
std::string save_store(const std::string& path, const Bytes& block);

}  // namespace kesto::tallymate
