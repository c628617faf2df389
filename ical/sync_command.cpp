/*
 * Syncs one PC diary file with a vdir while holding the file's lock. The file is read into a
 * block, the sync compares and merges through a diary object that writes back by way of the same
 * PcFiles, and the changes, reports and summary are then printed. Refusals before the sync return
 * the run as it was constructed.
 */
#include "ical/sync_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "entry/entry.h"
#include "formats/ical/sync_lines.h"
#include "formats/ical/year_shift.h"
#include "platform/file_lock.h"
#include "platform/terminal_text.h"

namespace kesto::ical {
namespace {

// The PC file as the sync's diary: what it keeps of entries is what a round
// trip through a PC file of its kind gives back.
class PcFileDiary final : public SyncDiary {
 public:
  PcFileDiary(PcFiles& files, std::string path, bool sidekick)
      : files_(files), path_(std::move(path)), sidekick_(sidekick) {}

  // Writes the block to a scratch file and reads it back, so held has what the format kept, in
  // sorted order. The scratch directory goes with its contents on every return.
  bool held_form(const BlockBytes& block, BlockBytes& held, std::string& error) override {
    ScratchDirectory scratch;
    if (!scratch.ok()) {
      error = std::string("no scratch directory for a PC file: ") + std::strerror(errno);
      return false;
    }
    files_.set_quiet(true);
    // Taken before the round trip so that just its own warnings are subtracted; those from reading
    // the real file still count towards the exit status.
    const std::size_t warnings = files_.warnings();
    bool ok = files_.write(scratch.file(), sidekick_, block);
    // Starts out as failed, so a write that failed needs no case of its own below.
    PcFiles::Read read;
    if (ok) read = files_.read(scratch.file(), sidekick_);
    files_.set_quiet(false);
    // What a round trip warns of is the sync's to report, not the file's.
    files_.forget_warnings(files_.warnings() - warnings);
    if (!ok || read.status != PcFiles::Outcome::ok) {
      error = "the entries cannot be put into a PC file of this kind and read back";
      return false;
    }
    held = std::move(read.block);
    return true;
  }

  // PcFiles has already printed the cause, so error states only the result.
  bool write(const BlockBytes& block, std::string& error) override {
    if (files_.write(path_, sidekick_, block)) return true;
    error = path_ + " cannot be written; it stays as it was";
    return false;
  }

 private:
  PcFiles& files_;
  std::string path_;
  bool sidekick_;
};

}  // namespace

SyncRun sync_pc_file(const SyncCommand& command, PcFiles& files) {
  SyncRun run;
  if (const std::string why = year_shift_refusal(command.shift_years); !why.empty()) {
    say("--shift-years " + std::to_string(command.shift_years) + ": " + why);
    return run;
  }
  std::string pc, vdir, error;
  if (!resolve_pair(command, pc, vdir, error)) {
    say(error);
    return run;
  }
  if (!files.ready()) return run;  // the text units could not be loaded
  DiskCalls& calls = files.platform().disk_calls();
  FileLock lock;
  // Held until this function returns, so that reading, merging and writing back see no change by
  // another program that takes the lock.
  if (!lock_pc_file(pc, command.pc_file, "nothing synced", calls, lock)) return run;
  PcFiles::Read read = files.read(pc, command.sidekick);
  if (read.status == PcFiles::Outcome::failed) {
    say(command.pc_file + " cannot be read; nothing synced");
    return run;
  }
  // A missing file becomes a block of one zero byte, not an empty vector, and the sync can then
  // fill a new diary.
  const BlockBytes diary =
      read.status == PcFiles::Outcome::ok ? std::move(read.block) : BlockBytes{0};
  PcFileDiary keeper(files, pc, command.sidekick);
  run.result = sync_with_vdir(diary, keeper, sync_options_of(command, pc, vdir, calls));
  const SyncResult& r = run.result;
  for (const SyncChange& c : r.changes) {
    std::fputs((change_line(c, command.pc_file, command.shift_years) + "\n").c_str(), stdout);
  }
  // Flushed so that the change lines are out before the reports and the summary, even when
  // standard output is a pipe.
  std::fflush(stdout);
  for (const Report& rep : r.reports) say(report_line(rep));
  if (r.outcome != SyncResult::Outcome::synced) {
    say(r.message);
    return run;
  }
  say(summary_line(command, r));
  // A completed sync gives 1 if it made a report or the reading warned, else 0.
  run.status = r.reports.empty() && files.warnings() == 0 ? 0 : 1;
  return run;
}

}  // namespace kesto::ical
