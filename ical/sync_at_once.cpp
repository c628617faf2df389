// What of kesto-ical sync the program runs itself, without the calendar
// module: its command from the options, its pair's paths and options, its
// summary, and the answer of a sync with nothing to do. Nothing here calls
// libical (the program links none: see CMakeLists.txt).
#include <filesystem>

#include "formats/ical/sync_in_step.h"
#include "formats/ical/sync_lines.h"
#include "formats/ical/year_shift.h"
#include "ical/sync_command.h"

namespace kesto::ical {

bool sync_command_of(const CommandOptions& o, SyncCommand& c) {
  if (o.kind == "text" && o.sidekick) {
    say("--kind text and --sidekick say two kinds of PC file");
    return false;
  }
  c.pc_file = o.pc_file;
  c.vdir = o.vdir;
  c.sidekick = o.sidekick || o.kind == "sidekick";
  c.shift_years = o.shift_years;
  c.dry_run = o.dry_run;
  c.force = o.force;
  return stamp_of(c.stamp);
}

bool resolve_pair(const SyncCommand& command, std::string& pc_file, std::string& vdir,
                  std::string& error) {
  std::error_code ec;
  const std::filesystem::path v = std::filesystem::canonical(command.vdir, ec);
  if (ec || !std::filesystem::is_directory(v)) {
    error = command.vdir + ": " + (ec ? ec.message() : "not a directory") + "; nothing synced";
    return false;
  }
  const std::filesystem::path pc =
      std::filesystem::weakly_canonical(std::filesystem::absolute(command.pc_file), ec);
  if (ec) {
    error = command.pc_file + ": " + ec.message();
    return false;
  }
  pc_file = pc.string();
  vdir = v.string();
  return true;
}

SyncOptions sync_options_of(const SyncCommand& command, const std::string& pc_file,
                            const std::string& vdir, DiskCalls& calls) {
  SyncOptions options;
  options.diary = pc_file;
  options.vdir = vdir;
  options.state_file = command.state_file;
  options.shift_years = command.shift_years;
  options.zone = command.zone;
  options.stamp = command.stamp;
  options.dry_run = command.dry_run;
  options.force = command.force;
  options.lock_wait_ms = kSyncLockWaitMs;
  options.calls = &calls;
  return options;
}

std::string summary_line(const SyncCommand& command, const SyncResult& r) {
  return std::string(command.dry_run ? "dry run, nothing changed: " : "") +
         (r.first && !command.dry_run ? "first sync of the pair: " : "") +
         sync_summary(r, command.pc_file, command.vdir) +
         (r.reports.empty() ? "" : "; " + plural(r.reports.size(), "report", "reports"));
}

std::optional<int> sync_at_once(const SyncCommand& command, PcFiles& files) {
  std::string pc, vdir, error;
  if (!year_shift_refusal(command.shift_years).empty() || !resolve_pair(command, pc, vdir, error)) {
    return std::nullopt;
  }
  if (!files.ready()) return 2;  // as the sync ends: the text units could not be loaded
  DiskCalls& calls = files.platform().disk_calls();
  FileLock lock;
  if (lock.acquire_path(pc, 0, &calls) != LockResult::locked) return std::nullopt;
  // The vdir's lock is taken (after the PC file's, as the sync takes them)
  // and its listing begun before the PC file is read: the listing, the
  // look's most time, goes on while the PC file and the state are read.
  InStepLook look(sync_options_of(command, pc, vdir, calls));
  if (!look.begun()) return std::nullopt;
  // Quiet: what the file warns of is for the sync to say, should it run.
  files.set_quiet(true);
  const PcFiles::Read read = files.read(pc, command.sidekick);
  files.set_quiet(false);
  if (read.status != PcFiles::Outcome::ok || files.warnings() != 0 || files.errors() != 0 ||
      !look.in_step(read.block)) {
    return std::nullopt;
  }
  SyncResult in_step;
  in_step.outcome = SyncResult::Outcome::synced;
  say(summary_line(command, in_step));
  return 0;
}

}  // namespace kesto::ical
