// kesto-ical sync: a PC file kept in step with a vdir (formats/ical/vdir_sync.h),
// under the PC file's lock, the one that the server's requests on the file
// take (platform/file_lock.h): a sync never runs beside a TRANSMIT, RECEIVE or
// MERGE of the same file, and one that a server starts under that lock
// (KESTO_LOCK_FD) works under it instead of waiting for it.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ical/vdir_sync.h"
#include "ical/pc_files.h"

namespace kesto::ical {

// How long a sync waits for the lock of a PC file (or of a vdir) that
// another program holds.
inline constexpr int kSyncLockWaitMs = kPcFileLockWaitMs;

struct SyncCommand {
  std::string pc_file;
  std::string vdir;
  bool sidekick = false;
  int shift_years = 0;
  bool dry_run = false;
  bool force = false;
  std::int64_t stamp = 0;  // DTSTAMP of the items made
  std::string zone;        // "": TZ
  std::string state_file;  // "": the pair's own under $XDG_STATE_HOME/kesto/
};

struct SyncRun {
  int status = 2;  // the exit status: 0 in step, 1 in step with reports, 2 refused or failed
  SyncResult result;
};

// Runs the sync with the PC files of files (and the disk calls of its
// platform): one line on the standard output for each change (made, or to
// be made with dry_run), the reports and a summary on the standard error.
SyncRun sync_pc_file(const SyncCommand& command, PcFiles& files);

}  // namespace kesto::ical
