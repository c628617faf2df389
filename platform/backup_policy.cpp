/*
 * Parses the setting's text by hand, one decimal digit at a time, into a count or a warning.
 */
#include "platform/backup_policy.h"

namespace kesto {

BackupPolicy backup_policy(const std::optional<std::string>& ksbackups) {
  if (!ksbackups || ksbackups->empty()) return BackupPolicy{};
  int count = 0;
  // The length limit alone keeps count within 99 and from overflowing: "07" gives 7, but "007" is
  // refused.
  bool valid = ksbackups->size() <= 2;
  for (const char c : *ksbackups) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) count = count * 10 + (c - '0');
  }
  if (valid) return BackupPolicy{count, ""};
  return BackupPolicy{kDefaultBackups, "KSBACKUPS=" + *ksbackups + " is not a number from 0 to " +
                                           std::to_string(kMostBackups) + "; " +
                                           std::to_string(kDefaultBackups) + " backups are kept"};
}

}  // namespace kesto
