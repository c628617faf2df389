// kesto-ical sync: a PC file kept in step with a vdir (formats/ical/vdir_sync.h),
// under the PC file's lock, the one that the server's requests on the file
// take (platform/file_lock.h): a sync never runs beside a TRANSMIT, RECEIVE or
// MERGE of the same file, and one that a server starts under that lock
// (KESTO_LOCK_FD) works under it instead of waiting for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/ical/vdir_sync.h"
#include "ical/command_util.h"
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

// The sync that the command line's options ask for. False, said, for
// --kind text with --sidekick and for a SOURCE_DATE_EPOCH that is no number.
bool sync_command_of(const CommandOptions& options, SyncCommand& command);

// The pair's paths as the sync names them: the vdir resolved (it must be a
// directory), the PC file made absolute with its links resolved. False,
// with error (the path as the command gave it and why), when either cannot be.
bool resolve_pair(const SyncCommand& command, std::string& pc_file, std::string& vdir,
                  std::string& error);

// The options of the sync of the pair (resolve_pair's paths).
SyncOptions sync_options_of(const SyncCommand& command, const std::string& pc_file,
                            const std::string& vdir, DiskCalls& calls);

// The last line of a sync that ended in step: what it did (or, with
// dry_run, would do), and how many reports it made.
std::string summary_line(const SyncCommand& command, const SyncResult& result);

// A sync with nothing to do, answered without the calendar module (the
// program's own, sync_at_once.cpp, which calls nothing of libical): when
// the pair is in step (pair_in_step of formats/ical/sync_in_step.h, under
// the PC file's lock, tried once) and the PC file reads without a warning,
// says so as sync_pc_file does and gives its exit status, 0; 2, as
// sync_pc_file gives it, when files is not ready (which it has said).
// nullopt when the answer cannot be had at once, having said nothing and
// let go of the locks: the caller runs sync_pc_file, which decides and says
// what it finds.
std::optional<int> sync_at_once(const SyncCommand& command, PcFiles& files);

// Runs the sync with the PC files of files (and the disk calls of its
// platform): one line on the standard output for each change (made, or to
// be made with dry_run), the reports and a summary on the standard error.
SyncRun sync_pc_file(const SyncCommand& command, PcFiles& files);

}  // namespace kesto::ical
