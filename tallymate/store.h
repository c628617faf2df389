// The store file: the handheld's entry block exactly as it travels on the
// link. A missing file is an empty diary. The file is only ever replaced
// whole (platform/replace_file.h: a new file beside it, synced, renamed over
// the old one; a store that is a symbolic link stays one), so a reader sees
// the old block or the new one and needs no lock. A command that changes
// the store holds its lock (lock_store) from before its read to after its
// replacement, so that two such commands never both start from one block.
#pragma once

#include <optional>
#include <string>

#include "entry/entry_value.h"
#include "handheld/peer.h"
#include "platform/file_lock.h"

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
// Returns "" on success, else what failed; the old file is then untouched
// and nothing of the new one is left (also past a file-size limit, or when
// SIGINT or SIGTERM come during the replacement: they take effect after it).
std::string save_store(const std::string& path, const Bytes& block);

// Takes the store's lock (platform/file_lock.h), creating the store's
// directory if need be. While another command holds it, says so on standard
// error (unless quiet) and waits up to wait_seconds. "" once held, else why
// not (the store is then not to be changed).
std::string lock_store(const std::string& path, int wait_seconds, bool quiet, FileLock& lock);

// The store read for a command that changes it: its lock taken (lock_store),
// then its block read (load_store); nullopt with error set when either
// fails. The lock stays held in lock until the replacement.
std::optional<Bytes> lock_and_load_store(const std::string& path, int wait_seconds, bool quiet,
                                         FileLock& lock, std::string& error);

}  // namespace kesto::tallymate
