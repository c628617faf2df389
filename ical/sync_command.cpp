#include "ical/sync_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "entry/entry.h"
#include "formats/ical/sync_lines.h"
#include "formats/ical/year_shift.h"
#include "platform/file_lock.h"
#include "platform/terminal_text.h"

namespace kesto::ical {
namespace {

void say(const std::string& utf8) {
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The PC file as the sync's diary: what it keeps of entries is what a round
// trip through a PC file of its kind gives back.
class PcFileDiary final : public SyncDiary {
 public:
  PcFileDiary(PcFiles& files, std::string path, bool sidekick)
      : files_(files), path_(std::move(path)), sidekick_(sidekick) {}

  bool held_form(const BlockBytes& block, BlockBytes& held, std::string& error) override {
    ScratchDirectory scratch;
    if (!scratch.ok()) {
      error = std::string("no scratch directory for a PC file: ") + std::strerror(errno);
      return false;
    }
    files_.set_quiet(true);
    const std::size_t warnings = files_.warnings();
    bool ok = files_.write(scratch.file(), sidekick_, block);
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
  std::error_code ec;
  const std::filesystem::path vdir = std::filesystem::canonical(command.vdir, ec);
  if (ec || !std::filesystem::is_directory(vdir)) {
    say(command.vdir + ": " + (ec ? ec.message() : "not a directory") + "; nothing synced");
    return run;
  }
  const std::filesystem::path pc =
      std::filesystem::weakly_canonical(std::filesystem::absolute(command.pc_file), ec);
  if (ec) {
    say(command.pc_file + ": " + ec.message());
    return run;
  }
  if (!files.ready()) return run;  // the text units could not be loaded
  DiskCalls& calls = files.platform().disk_calls();
  FileLock lock;
  if (!lock_pc_file(pc.string(), command.pc_file, "nothing synced", calls, lock)) return run;
  PcFiles::Read read = files.read(pc.string(), command.sidekick);
  if (read.status == PcFiles::Outcome::failed) {
    say(command.pc_file + " cannot be read; nothing synced");
    return run;
  }
  const BlockBytes diary =
      read.status == PcFiles::Outcome::ok ? std::move(read.block) : BlockBytes{0};
  PcFileDiary keeper(files, pc.string(), command.sidekick);
  SyncOptions options;
  options.diary = pc.string();
  options.vdir = vdir.string();
  options.state_file = command.state_file;
  options.shift_years = command.shift_years;
  options.zone = command.zone;
  options.stamp = command.stamp;
  options.dry_run = command.dry_run;
  options.force = command.force;
  options.lock_wait_ms = kSyncLockWaitMs;
  options.calls = &calls;
  run.result = sync_with_vdir(diary, keeper, options);
  const SyncResult& r = run.result;
  for (const SyncChange& c : r.changes) {
    std::fputs((change_line(c, command.pc_file, command.shift_years) + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
  for (const Report& rep : r.reports) say(report_line(rep));
  if (r.outcome != SyncResult::Outcome::synced) {
    say(r.message);
    return run;
  }
  say(std::string(command.dry_run ? "dry run, nothing changed: " : "") +
      (r.first && !command.dry_run ? "first sync of the pair: " : "") +
      sync_summary(r, command.pc_file, command.vdir) +
      (r.reports.empty() ? "" : "; " + plural(r.reports.size(), "report", "reports")));
  run.status = r.reports.empty() && files.warnings() == 0 ? 0 : 1;
  return run;
}

}  // namespace kesto::ical
