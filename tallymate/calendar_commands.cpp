/*
 * Runs three diary commands on the client's store: syncing it with a directory of calendar files,
 * exporting it as a calendar and importing a calendar into it. Helpers hand back failures as text,
 * empty for success, and a command passes the first such text to fail() and stops. Sync and import
 * lock the store before they read it and keep the lock object until they return; export only reads
 * and takes no lock. Import saves the merged block itself, while sync leaves writing to the
 * library, which calls back into StoreDiary. A finished command returns EXIT_DONE, or kReported if
 * there were reports.
 */
#include "tallymate/calendar_commands.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "entry/block.h"
#include "entry/entry_value.h"
#include "entry/sort.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/sync_lines.h"
#include "formats/ical/vdir_sync.h"
#include "formats/ical/year_shift.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "platform/terminal_text.h"
#include "tallymate/commands.h"
#include "tallymate/json.h"
#include "tallymate/render.h"
#include "tallymate/store.h"

namespace kesto::tallymate {
namespace {

constexpr const char* kProgram = "tallymate: ";
constexpr int kReported = 1;  // some events or entries were not kept whole

// Every failure in these commands, a lock or write failure included, leaves with EXIT_BAD_INPUT,
// so only the text in why tells them apart.
int fail(const ClientOptions& options, const char* command, const std::string& why) {
  return fail_command(options, command, EXIT_BAD_INPUT, why);
}

void print_reports(const std::vector<ical::Report>& reports) {
  for (const ical::Report& r : reports) {
    std::cerr << kProgram << visible_text(ical::report_line(r)) << "\n";
  }
}

// The reports as the field "reports": [{"event", "reason"}, ...].
void json_reports(JsonWriter& json, const std::vector<ical::Report>& reports) {
  // Needs an object already open in json and leaves it open, so the caller can add more fields and
  // must end it.
  json.key("reports").begin_array();
  for (const ical::Report& r : reports) {
    json.begin_object().field("event", r.event).field("reason", r.reason).end_object();
  }
  json.end_array();
}

// Writes bytes to path by replacement (platform/replace_file.h): "" on
// success, else what failed (the old file stays, nothing new is left).
std::string write_replacing(const std::string& path, const std::string& bytes) {
  const ReplaceResult r = replace_file(path, bytes, {});
  if (r.ok()) return "";
  std::string why = std::strerror(r.error);
  if (r.disk_full()) why += " (a full disk or the file-size limit)";
  return path + ": cannot be written (" + r.step + "): " + why + "; the file is as it was";
}

// The store as the sync's diary: it keeps any sound block as it is, in the
// key order, up to the largest block the handheld takes.
class StoreDiary final : public ical::SyncDiary {
 public:
  // Takes no lock of its own: whoever hands this object to the sync must hold the store's lock for
  // as long as write() can be called.
  explicit StoreDiary(std::string path) : path_(std::move(path)) {}
  // A block of exactly kMaxBuiltBlockSize bytes is still accepted. held is filled even when the
  // result is false, so the result must be checked before it is used.
  bool held_form(const BlockBytes& block, BlockBytes& held, std::string& error) override {
    held = sorted_block(block);
    if (held.size() <= kMaxBuiltBlockSize) return true;
    error = "the diary would be larger than the handheld's largest block (" +
            std::to_string(kMaxBuiltBlockSize) + " bytes)";
    return false;
  }
  bool write(const BlockBytes& block, std::string& error) override {
    error = save_store(path_, block);
    return error.empty();
  }

 private:
  std::string path_;
};

// The options of the library's sync for the store, or a message.
std::string sync_options(const ClientOptions& options, const DiarySync& sync,
                         ical::SyncOptions& out) {
  // Checked before any path is looked at. out is complete only when the returned text is empty, as
  // its fields are set last.
  if (const std::string why = ical::year_shift_refusal(sync.shift_years); !why.empty()) {
    return "--shift-years " + std::to_string(sync.shift_years) + ": " + why;
  }
  std::error_code ec;
  const std::filesystem::path vdir = std::filesystem::canonical(sync.vdir, ec);
  // canonical() fails on a path that does not exist, and ec then supplies the message. With ec
  // clear, the path exists but is no directory, which has no error text of its own.
  if (ec || !std::filesystem::is_directory(vdir)) {
    return sync.vdir + ": " + (ec ? ec.message() : "not a directory") + "; nothing synced";
  }
  // Unlike the directory, the diary need not exist yet, so weakly_canonical() is used. absolute()
  // comes first because weakly_canonical() can leave a relative path relative when no leading part
  // of it exists.
  const std::filesystem::path store =
      std::filesystem::weakly_canonical(std::filesystem::absolute(options.diary), ec);
  if (ec) return options.diary + ": " + ec.message();
  std::string error;
  if (!ical::export_stamp(out.stamp, error)) return error;
  out.diary = store.string();
  out.vdir = vdir.string();
  out.shift_years = sync.shift_years;
  out.dry_run = sync.dry_run;
  out.force = sync.force;
  return "";
}

void print_sync(const ClientOptions& options, const DiarySync& sync, const ical::SyncResult& result,
                int status, std::size_t entries) {
  if (options.json) {
    JsonWriter json;
    json.begin_object()
        .field("command", "diary sync")
        .field("ok", true)
        .field("dry_run", sync.dry_run)
        .field("first", result.first)
        .key("changes")
        .begin_array();
    for (const ical::SyncChange& c : result.changes) {
      json.value(ical::change_line(c, "diary", sync.shift_years));
    }
    json.end_array();
    json_reports(json, result.reports);
    json.field("entries", entries).field("exit", status).end_object();
    std::cout << json.text() << "\n";
    return;
  }
  for (const ical::SyncChange& c : result.changes) {
    std::cout << visible_text(ical::change_line(c, "diary", sync.shift_years)) << "\n";
  }
  print_reports(result.reports);
  // Quiet drops only the summary; the changes and reports above are still printed.
  if (options.quiet) return;
  // "dry run" takes the place of "first sync" when both hold, while the JSON form gives both as
  // fields. Two reports end the line with "; 2 reports".
  std::cerr << kProgram << (sync.dry_run ? "dry run, nothing changed: " : "")
            << (result.first && !sync.dry_run ? "first sync of the pair: " : "")
            << visible_text(ical::sync_summary(result, "the diary", sync.vdir))
            << (result.reports.empty() ? ""
                                       : "; " + std::to_string(result.reports.size()) +
                                             (result.reports.size() == 1 ? " report" : " reports"))
            << "\n";
}

}  // namespace

int command_diary_sync(const ClientOptions& options, const DiarySync& sync) {
  const char* command = "diary sync";
  ical::SyncOptions sync_with;
  // Options are checked before the lock is asked for, so a bad one fails without waiting up to the
  // timeout.
  if (const std::string why = sync_options(options, sync, sync_with); !why.empty()) {
    return fail(options, command, why);
  }
  std::string error;
  // Stays in scope to the end of the function, and so spans the read, the library's writes through
  // keeper and the second read for the count.
  FileLock lock;
  const std::optional<Bytes> store =
      lock_and_load_store(options.diary, options.timeout_seconds, options.quiet, lock, error);
  if (!store) return fail(options, command, error);
  StoreDiary keeper(options.diary);
  const ical::SyncResult result = ical::sync_with_vdir(*store, keeper, sync_with);
  if (result.outcome != ical::SyncResult::Outcome::synced) {
    for (const ical::SyncChange& c : result.changes) {
      std::cout << visible_text(ical::change_line(c, "diary", sync.shift_years)) << "\n";
    }
    print_reports(result.reports);
    return fail(options, command, result.message);
  }
  const int status = result.reports.empty() ? EXIT_DONE : kReported;
  // The library wrote through keeper, so the entries are counted from the store read again; after
  // a dry run that is the unchanged store. If this read fails, the count is 0 and the status
  // stays.
  std::optional<Bytes> now = load_store(options.diary, error);
  print_sync(options, sync, result, status, now ? count_entries(*now) : 0);
  return status;
}

int command_diary_export(const ClientOptions& options, const std::string& file,
                         const std::string& zone) {
  const char* command = "diary export";
  std::string error;
  std::int64_t stamp = 0;
  if (!ical::export_stamp(stamp, error)) return fail(options, command, error);
  const std::optional<Bytes> block = load_store(options.diary, error);
  if (!block) return fail(options, command, error);
  const ical::ExportResult result = ical::export_calendar(*block, {zone, stamp});
  if (!result.error.empty()) return fail(options, command, result.error);
  print_reports(result.reports);
  if (file == "-") {
    // Without the flush, output could still sit in the stream's buffer when the check below runs,
    // and a failure to write it would go unnoticed.
    std::cout << result.calendar << std::flush;
    if (!std::cout) return fail(options, command, "standard output cannot be written");
  } else if (const std::string why = write_replacing(file, result.calendar); !why.empty()) {
    return fail(options, command, why);
  }
  const int status = result.reports.empty() ? EXIT_DONE : kReported;
  // With "-" the calendar itself is on standard output, so no JSON may follow it there. With both
  // "-" and JSON asked for, neither branch runs and only the exit status and the reports remain.
  if (options.json && file != "-") {
    JsonWriter json;
    json.begin_object().field("command", command).field("ok", true).field("events", result.events);
    json_reports(json, result.reports);
    json.field("exit", status).end_object();
    std::cout << json.text() << "\n";
  } else if (!options.quiet && !options.json) {
    std::cerr << kProgram << result.events << (result.events == 1 ? " entry" : " entries")
              << " exported" << (file == "-" ? "" : " to " + file) << "\n";
  }
  return status;
}

int command_diary_import(const ClientOptions& options, const std::string& file,
                         const std::string& zone) {
  const char* command = "diary import";
  std::string text;
  if (const BoundedRead read = read_bounded(file, ical::kMaxCalendarSize, text); !read.ok()) {
    return fail(options, command,
                read.failed == BoundedRead::Failed::open
                    ? file + ": cannot be opened: " + std::strerror(read.error)
                    : file + ": cannot be read");
  }
  // The calendar is read and converted before the lock is taken, so a bad file never holds up
  // other users of the store.
  const ical::ImportResult imported = ical::import_calendar(text, {zone});
  if (!imported.error.empty()) {
    return fail(options, command, file + ": " + imported.error + "; the diary is as it was");
  }
  std::string error;
  FileLock lock;
  const std::optional<Bytes> store =
      lock_and_load_store(options.diary, options.timeout_seconds, options.quiet, lock, error);
  if (!store) return fail(options, command, error);
  const ical::MergeResult merged = ical::merge_into(*store, imported.block);
  if (!merged.error.empty()) {
    return fail(options, command, merged.error + "; the diary is as it was");
  }
  // The only write to the store, made under the lock that was taken before the read. Each failure
  // above returns before it.
  if (const std::string why = save_store(options.diary, merged.block); !why.empty()) {
    return fail(options, command, why);
  }
  // Printed after the save, so reports do not appear for an import that was not stored. The JSON
  // list below keeps the same order, import before merge.
  print_reports(imported.reports);
  print_reports(merged.reports);
  const std::size_t reports = imported.reports.size() + merged.reports.size();
  const int status = reports == 0 ? EXIT_DONE : kReported;
  const std::size_t entries = count_entries(merged.block);
  if (options.json) {
    std::vector<ical::Report> all = imported.reports;
    all.insert(all.end(), merged.reports.begin(), merged.reports.end());
    JsonWriter json;
    json.begin_object()
        .field("command", command)
        .field("ok", true)
        .field("events", imported.events)
        .field("new", merged.added)
        .field("combined", merged.changed)
        .field("moved", imported.moved)
        .field("entries", entries);
    json_reports(json, all);
    json.field("exit", status).end_object();
    std::cout << json.text() << "\n";
  } else if (!options.quiet) {
    // For example "3 events read, 2 new, 1 combined"; the last part is left out when it would be
    // 0.
    std::cout << imported.events << (imported.events == 1 ? " event" : " events") << " read, "
              << merged.added << " new";
    if (merged.changed != 0) std::cout << ", " << merged.changed << " combined";
    std::cout << "\n";
    if (imported.moved != 0) {
      std::cout << imported.moved << (imported.moved == 1 ? " event" : " events")
                << " moved to the half hour that holds " << (imported.moved == 1 ? "it" : "them")
                << "\n";
    }
    std::cout << diary_count_line(entries);
  }
  return status;
}

}  // namespace kesto::tallymate
