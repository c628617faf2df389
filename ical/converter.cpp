#include "ical/converter.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/year_shift.h"
#include "ical/pc_files.h"
#include "ical/sync_command.h"
#include "platform/terminal_text.h"

namespace kesto::ical {
namespace {

constexpr std::size_t kMaxPcFileSize = 64u << 20;  // what is taken from standard input

void say(const std::string& utf8) {
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_reports(const std::vector<Report>& reports) {
  for (const Report& r : reports) say(report_line(r));
}

// Reads at most limit + 1 bytes of a file or of standard input ("-"), so
// that an endless or huge input cannot exhaust memory.
bool read_input(const std::string& path, std::size_t limit, std::string& bytes) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    say(path + ": cannot be opened: " + std::strerror(errno));
    return false;
  }
  bytes.clear();
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buffer[65536];
  std::size_t n = 0;
  while (bytes.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) {
    say(path + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  return true;
}

bool write_stdout(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    say(std::string("standard output cannot be written: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// DTSTAMP: SOURCE_DATE_EPOCH when it is set, else the clock.
bool stamp_of(std::int64_t& stamp) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    stamp = static_cast<std::int64_t>(std::time(nullptr));
    return true;
  }
  const char* end = epoch + std::strlen(epoch);
  const auto [p, ec] = std::from_chars(epoch, end, stamp);
  if (ec != std::errc() || p != end || p == epoch) {
    say(std::string("SOURCE_DATE_EPOCH is not a number of seconds: \"") + epoch + "\"");
    return false;
  }
  return true;
}

struct Options {
  std::string pc_file;
  std::string calendar = "-";
  bool sidekick = false;
  std::string kind;  // sync --kind: "text" or "sidekick"; "" for none
  std::string zone;
  int shift_years = 0;
  std::string vdir;
  bool dry_run = false;
  bool force = false;
};

constexpr const char* kCommands = "export, import and sync";

// A shift of years that the bridge makes, or a message and false.
bool shift_ok(int years) {
  const std::string why = year_shift_refusal(years);
  if (why.empty()) return true;
  say("--shift-years " + std::to_string(years) + ": " + why);
  return false;
}

int run_sync(const Options& o) {
  if (o.kind == "text" && o.sidekick) {
    say("--kind text and --sidekick say two kinds of PC file");
    return kExitFailed;
  }
  SyncCommand c;
  c.pc_file = o.pc_file;
  c.vdir = o.vdir;
  c.sidekick = o.sidekick || o.kind == "sidekick";
  c.shift_years = o.shift_years;
  c.dry_run = o.dry_run;
  c.force = o.force;
  if (!stamp_of(c.stamp)) return kExitFailed;
  PcFiles files;
  return sync_pc_file(c, files).status;
}

int run_export(const Options& o) {
  if (!shift_ok(o.shift_years)) return kExitFailed;
  std::int64_t stamp = 0;
  if (!stamp_of(stamp)) return kExitFailed;
  PcFiles files;
  if (!files.ready()) return kExitFailed;  // the text units could not be loaded
  PcFiles::Read read;
  if (o.pc_file == "-") {
    ScratchDirectory scratch;
    std::string bytes;
    if (!scratch.ok()) {
      say("no scratch directory for standard input");
      return kExitFailed;
    }
    if (!read_input("-", kMaxPcFileSize, bytes)) return kExitFailed;
    if (bytes.size() > kMaxPcFileSize) {
      say("standard input: more than " + std::to_string(kMaxPcFileSize) +
          " bytes, more than any PC file of one diary");
      return kExitFailed;
    }
    std::ofstream copy(scratch.file(), std::ios::binary);
    copy << bytes;
    copy.close();
    if (!copy) {
      say("standard input cannot be kept in " + scratch.file());
      return kExitFailed;
    }
    read = files.read(scratch.file(), o.sidekick);
  } else {
    read = files.read(o.pc_file, o.sidekick);
  }
  if (read.status == PcFiles::Outcome::missing) {
    say(o.pc_file + ": no such file");
    return kExitFailed;
  }
  if (read.status != PcFiles::Outcome::ok) return kExitFailed;

  ExportOptions options;
  options.zone = o.zone;
  options.stamp = stamp;
  options.shift_years = o.shift_years;
  const ExportResult result = export_calendar(read.block, options);
  if (!result.error.empty()) {
    say(result.error);
    return kExitFailed;
  }
  print_reports(result.reports);
  const bool written = o.calendar == "-" ? write_stdout(result.calendar)
                                         : files.write_bytes(o.calendar, result.calendar);
  if (!written) return kExitFailed;
  say(plural(result.events, "entry", "entries") + " exported" +
      (o.calendar == "-" ? "" : " to " + o.calendar) +
      (result.reports.empty() ? "" : "; " + plural(result.reports.size(), "report", "reports")));
  return result.reports.empty() && files.warnings() == 0 ? kExitOk : kExitReported;
}

int run_import(const Options& o) {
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

}  // namespace

int run_converter(int argc, char** argv) {
  CLI::App app{
      "kesto-ical converts KESTO PC diary files (text diaries or Sidekick appointment files) to "
      "and from iCalendar (RFC 5545), and keeps one in step with a vdir (the calendar that khal "
      "reads and vdirsyncer syncs with CalDAV).\n"
      "  kesto-ical export PCFILE [--sidekick] [-o OUT.ics] [--tz ZONE] [--shift-years N]\n"
      "  kesto-ical import IN.ics -o PCFILE [--sidekick] [--tz ZONE] [--shift-years N]\n"
      "  kesto-ical sync PCFILE VDIR [--sidekick|--kind KIND] [--shift-years N] [--dry-run] "
      "[--force]\n"
      "- stands for standard input or output. See kesto-ical export --help, import --help, "
      "sync --help."};
  app.name("kesto-ical");
  app.set_version_flag("--version", std::string("kesto-ical ") + KESTO_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Reports (events or entries not kept whole, warnings and errors of the PC file, conflicts "
      "of a sync) go to the standard error output; a sync's changes, one a line, to the standard "
      "output.\n"
      "Exit status: 0 all converted whole (sync: in step, nothing to report); 1 some events or "
      "entries were reported; 2 bad usage, input that cannot be read, or a sync refused (nothing "
      "is written then, and an existing PC file stays as it was).\n"
      "Environment: SOURCE_DATE_EPOCH sets DTSTAMP (seconds since 1970), so that an export can "
      "be reproduced; LC_ALL, LC_TIME, LANG give the date order of text diaries; TZ is the local "
      "time zone of an import without --tz and of a sync; XDG_STATE_HOME holds the state of "
      "each sync pair (default ~/.local/state).");
  Options o;
  const std::string shift_help =
      "the calendar's years are the diary's + N, a multiple of 28 (28: the diary's 1998 is "
      "2026, with the same weekdays and leap days); a year whose twin lies outside 1901-2099 is "
      "reported, not moved";

  CLI::App* exp = app.add_subcommand(
      "export",
      "Write the entries of a PC file as an iCalendar file: one VEVENT per entry, 30 minutes "
      "long, its text as SUMMARY, its alarm as a VALARM, a UID that stays the same on every "
      "export.");
  exp->add_option("PCFILE", o.pc_file, "the PC file to read; - for standard input")->required();
  exp->add_flag("--sidekick", o.sidekick,
                "PCFILE is a Sidekick appointment file (31-byte records), not a text diary");
  exp->add_option("-o,--output", o.calendar,
                  "the iCalendar file to write, replaced only once it is complete; - (the "
                  "default) for standard output");
  exp->add_option("--tz", o.zone,
                  "write start times with the TZID of ZONE (e.g. Europe/Berlin) and its "
                  "VTIMEZONE instead of floating local time")
      ->type_name("ZONE");
  exp->add_option("--shift-years", o.shift_years, shift_help)->type_name("N");

  CLI::App* imp = app.add_subcommand(
      "import",
      "Read an iCalendar file into a PC file. Events of 1900-1999 become entries on the half "
      "hour that holds their start; all-day events at 00:00; recurring events expanded; SUMMARY "
      "cut to 64 bytes; one alarm 0 to 59 minutes early kept. An existing PC file is merged "
      "with: entries at the same time are combined as by MERGE, so importing the same "
      "calendar twice adds nothing.");
  imp->add_option("ICSFILE", o.calendar, "the iCalendar file to read; - for standard input")
      ->required();
  imp->add_option("-o,--output", o.pc_file,
                  "the PC file to write or merge into; - for "
                  "standard output (no merge)")
      ->required();
  imp->add_flag("--sidekick", o.sidekick,
                "the PC file is a Sidekick appointment file (31-byte records), not a text diary");
  imp->add_option("--tz", o.zone,
                  "the local time zone into which UTC and TZID times are converted (default: "
                  "TZ, else the system's)")
      ->type_name("ZONE");
  imp->add_option("--shift-years", o.shift_years, shift_help)->type_name("N");

  CLI::App* syn = app.add_subcommand(
      "sync",
      "Keep a PC file and a vdir in step, both ways, against the state of their last sync: what "
      "changed on one side since then is done on the other (new entries and items made, "
      "deleted ones deleted, changed ones replaced; an entry edited is an old one deleted and a "
      "new one made). The first sync of a pair joins both sides and deletes nothing. A side that "
      "lost more than half of its entries while the other did not change is refused without "
      "--force. Both versions of a conflict are kept and reported.");
  syn->add_option("PCFILE", o.pc_file, "the PC file (made when it is missing)")->required();
  syn->add_option("VDIR", o.vdir, "the vdir: a directory of .ics items, one event each")
      ->required();
  syn->add_flag("--sidekick", o.sidekick,
                "PCFILE is a Sidekick appointment file (31-byte records), not a text diary");
  syn->add_option("--kind", o.kind,
                  "the kind of PCFILE by name: text (the default) or sidekick (as --sidekick); "
                  "for a KSSYNC of the server, whose %k is the kind of the file it wrote")
      ->check(CLI::IsMember({"text", "sidekick"}))
      ->type_name("KIND");
  syn->add_option("--shift-years", o.shift_years, shift_help)->type_name("N");
  syn->add_flag("--dry-run", o.dry_run,
                "print every change the sync would make, one a line, and change nothing");
  syn->add_flag("--force", o.force,
                "sync even when a side looks lost (empty, or more than half of it gone)");

  // An unknown command, or none, is told with the commands there are.
  if (argc < 2 || (argv[1][0] != '-' && std::strcmp(argv[1], "export") != 0 &&
                   std::strcmp(argv[1], "import") != 0 && std::strcmp(argv[1], "sync") != 0)) {
    say(argc < 2
            ? std::string("a command is required: ") + kCommands + " (kesto-ical --help tells more)"
            : std::string("unknown command \"") + argv[1] + "\"; the commands are " + kCommands +
                  " (kesto-ical --help tells more)");
    return kExitFailed;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitFailed;
  }
  if (exp->parsed()) return run_export(o);
  if (syn->parsed()) return run_sync(o);
  return run_import(o);
}

}  // namespace kesto::ical
