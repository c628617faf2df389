// How many numbered backups the real platform's replacements keep
// (replace_file.h): the old file as NAME.~1~, the older ones moved up to
// NAME.~2~ ... NAME.~N~. N comes from KSBACKUPS.
#pragma once

#include <optional>
#include <string>

namespace kesto {

inline constexpr int kDefaultBackups = 3;
inline constexpr int kMostBackups = 99;

struct BackupPolicy {
  int backups = kDefaultBackups;
  // For the user when the setting could not be taken: what is kept instead.
  std::string warning;
};

// KSBACKUPS (nullopt when unset): 0 to 99. Unset or empty is the default.
// Anything else is the default too, with a warning, so that a typing error
// cannot cost a backup.
BackupPolicy backup_policy(const std::optional<std::string>& ksbackups);

}  // namespace kesto
