// kesto-ical's commands that read iCalendar, import and sync: they are
// what needs libical, and live in the calendar module (calendar_module.h).
#include "ical/calendar_commands.h"

#include <filesystem>

#include "formats/ical/ical_bridge.h"
#include "ical/converter.h"
#include "ical/pc_files.h"
#include "ical/sync_command.h"

namespace kesto::ical {

int run_sync(const CommandOptions& o) {
  SyncCommand c;
  if (!sync_command_of(o, c)) return kExitFailed;
  PcFiles files;
  return sync_pc_file(c, files).status;
}

int run_import(const CommandOptions& o) {
  if (!shift_ok(o.shift_years)) return kExitFailed;
  std::string text;
  if (!read_input(o.calendar, kMaxCalendarSize, text)) return kExitFailed;
  const std::string kept = o.pc_file == "-" ? "" : "; nothing written to " + o.pc_file;
  ImportOptions options;
  options.zone = o.zone;
  options.shift_years = o.shift_years;
  const ImportResult imported = import_calendar(text, options);
  if (!imported.error.empty()) {
    say(o.calendar + ": " + imported.error + kept);
    return kExitFailed;
  }
  print_reports(imported.reports);

  PcFiles files;
  if (!files.ready()) return kExitFailed;  // the text units could not be loaded
  BlockBytes existing{0};
  bool existed = false;
  // The PC file's lock, as the server's requests and a sync take it, from
  // the read to the replacement: no change made meanwhile is lost.
  FileLock lock;
  if (o.pc_file != "-") {
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(o.pc_file, ec).string();
    if (!lock_pc_file(ec ? o.pc_file : absolute, o.pc_file, "nothing imported",
                      files.platform().disk_calls(), lock)) {
      return kExitFailed;
    }
    PcFiles::Read read = files.read(o.pc_file, o.sidekick);
    if (read.status == PcFiles::Outcome::failed) {
      say(o.pc_file + " left as it was");
      return kExitFailed;
    }
    if (read.status == PcFiles::Outcome::ok) {
      existing = std::move(read.block);
      existed = true;
    }
  }
  const MergeResult merged = merge_into(existing, imported.block);
  if (!merged.error.empty()) {
    say(merged.error + kept);
    return kExitFailed;
  }
  print_reports(merged.reports);
  bool written = false;
  if (o.pc_file == "-") {
    ScratchDirectory scratch;
    if (!scratch.ok()) {
      say("no scratch directory for standard output");
      return kExitFailed;
    }
    std::string bytes;
    written = files.write(scratch.file(), o.sidekick, merged.block) &&
              read_input(scratch.file(), kMaxPcFileSize, bytes) && write_stdout(bytes);
  } else if (existed && merged.block == existing) {
    // Nothing new: the file stays as it is, and so do its backups.
    written = true;
  } else {
    written = files.write(o.pc_file, o.sidekick, merged.block);
  }
  if (!written) {
    say("nothing written" + kept);
    return kExitFailed;
  }
  std::string summary = plural(imported.events, "event", "events") + " read, " +
                        plural(imported.entries, "entry", "entries") + " from them; " +
                        std::to_string(merged.added) + " new";
  if (merged.changed != 0) summary += ", " + std::to_string(merged.changed) + " combined";
  if (o.pc_file != "-") summary += " in " + o.pc_file;
  say(summary);
  if (imported.moved != 0) {
    say(plural(imported.moved, "event", "events") + " moved to the half hour that holds " +
        (imported.moved == 1 ? "it" : "them"));
  }
  const std::size_t reports = imported.reports.size() + merged.reports.size();
  if (reports != 0) say(plural(reports, "report", "reports"));
  return reports == 0 && files.warnings() == 0 ? kExitOk : kExitReported;
}

}  // namespace kesto::ical
