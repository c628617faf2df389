// kesto-ical's command line, and its export; what needs libical runs in the
// calendar module (calendar_module.h), which alone loads it.
#include "ical/converter.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "entry/block.h"
#include "formats/ical/ical_bridge.h"
#include "ical/calendar_module.h"
#include "ical/command_util.h"
#include "ical/pc_files.h"
#include "ical/sync_command.h"

namespace kesto::ical {
namespace {

constexpr const char* kCommands = "export, import and sync";

// The calendar of an export, piece by piece, to standard output or to the
// replacement of a file (PcFiles::open_bytes).
class CalendarOutput final : public CalendarSink {
 public:
  CalendarOutput(PcFiles& files, const std::string& path) : files_(files), path_(path) {}
  bool open() { return to_stdout() || files_.open_bytes(path_); }
  bool write(std::string_view piece) override {
    return to_stdout() ? write_stdout(piece) : files_.write_piece(piece);
  }
  // The file put in place; a calendar cut short (result.stopped) was
  // discarded by the write that refused it.
  bool close() { return to_stdout() || files_.close_bytes(); }

 private:
  bool to_stdout() const { return path_ == "-"; }
  PcFiles& files_;
  const std::string& path_;
};

// A PC file from standard input, kept in the scratch directory for the file
// layer to read.
bool keep_stdin(const ScratchDirectory& scratch) {
  if (!scratch.ok()) {
    say("no scratch directory for standard input");
    return false;
  }
  std::string bytes;
  if (!read_input("-", kMaxPcFileSize, bytes)) return false;
  if (bytes.size() > kMaxPcFileSize) {
    say("standard input: more than " + std::to_string(kMaxPcFileSize) +
        " bytes, more than any PC file of one diary");
    return false;
  }
  std::FILE* copy = std::fopen(scratch.file().c_str(), "wb");
  const bool kept = copy != nullptr &&
                    std::fwrite(bytes.data(), 1, bytes.size(), copy) == bytes.size() &&
                    std::fclose(copy) == 0;
  if (!kept) {
    if (copy != nullptr) std::fclose(copy);
    say("standard input cannot be kept in " + scratch.file());
  }
  return kept;
}

// calendar: the commands that need libical, when the zone is to be looked up.
int run_export(const CommandOptions& o, const CalendarCommands* calendar) {
  if (!shift_ok(o.shift_years)) return kExitFailed;
  std::int64_t stamp = 0;
  if (!stamp_of(stamp)) return kExitFailed;
  PcFiles files;
  if (!files.ready()) return kExitFailed;  // the text units could not be loaded
  Block block(files.platform());
  PcFiles::Outcome read = PcFiles::Outcome::failed;
  if (o.pc_file == "-") {
    const ScratchDirectory scratch;
    if (!keep_stdin(scratch)) return kExitFailed;
    read = files.read(scratch.file(), o.sidekick, block);
  } else {
    read = files.read(o.pc_file, o.sidekick, block);
  }
  if (read == PcFiles::Outcome::missing) {
    say(o.pc_file + ": no such file");
    return kExitFailed;
  }
  if (read != PcFiles::Outcome::ok) return kExitFailed;

  const ExportZone zone = o.zone.empty() ? ExportZone{} : calendar->export_zone(o.zone);
  if (!zone.error.empty()) {  // before the output is made
    say(zone.error);
    return kExitFailed;
  }
  ExportOptions options;
  options.stamp = stamp;
  options.shift_years = o.shift_years;
  // Each event is written as it is made: the calendar is never held whole.
  CalendarOutput output(files, o.calendar);
  if (!output.open()) return kExitFailed;
  const ExportResult result = export_calendar(block.bytes(), options, zone, output);
  if (!result.error.empty()) {
    say(result.error);
    return kExitFailed;
  }
  print_reports(result.reports);
  if (result.stopped || !output.close()) return kExitFailed;
  say(plural(result.events, "entry", "entries") + " exported" +
      (o.calendar == "-" ? "" : " to " + o.calendar) +
      (result.reports.empty() ? "" : "; " + plural(result.reports.size(), "report", "reports")));
  return result.reports.empty() && files.warnings() == 0 ? kExitOk : kExitReported;
}

// --shift-years of every command.
constexpr const char* kShiftHelp =
    "the calendar's years are the diary's + N, a multiple of 28 (28: the diary's 1998 is "
    "2026, with the same weekdays and leap days); a year whose twin lies outside 1901-2099 is "
    "reported, not moved";

// The subcommand export, its options read into o.
CLI::App* add_export(CLI::App& app, CommandOptions& o) {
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
  exp->add_option("--shift-years", o.shift_years, kShiftHelp)->type_name("N");
  return exp;
}

// The subcommand import, its options read into o.
CLI::App* add_import(CLI::App& app, CommandOptions& o) {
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
  imp->add_option("--shift-years", o.shift_years, kShiftHelp)->type_name("N");
  return imp;
}

// The subcommand sync, its options read into o.
CLI::App* add_sync(CLI::App& app, CommandOptions& o) {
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
  syn->add_option("--shift-years", o.shift_years, kShiftHelp)->type_name("N");
  syn->add_flag("--dry-run", o.dry_run,
                "print every change the sync would make, one a line, and change nothing");
  syn->add_flag("--force", o.force,
                "sync even when a side looks lost (empty, or more than half of it gone)");
  return syn;
}

// The command line run by the calendar module, which loads libical.
int run_in_module(int argc, char** argv) {
  const CalendarModule* module = calendar_module();
  return module == nullptr ? kExitFailed : module->run(argc, argv);
}

// A sync: answered here when the pair is in step (sync_at_once), else run
// by the module, which parses the command line again and does all anew.
int run_sync_here(const CommandOptions& o, int argc, char** argv) {
  SyncCommand command;
  if (!sync_command_of(o, command)) return kExitFailed;
  {
    PcFiles files;
    if (const std::optional<int> status = sync_at_once(command, files)) return *status;
  }
  return run_in_module(argc, argv);
}

}  // namespace

int run_converter(int argc, char** argv, const CalendarCommands* calendar) {
  // "--" before the command ends no options: the command follows it.
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  // Import needs libical whatever its options: the module takes its command
  // line before anything of it is parsed here.
  if (calendar == nullptr && argc >= 2 && std::strcmp(argv[1], "import") == 0) {
    return run_in_module(argc, argv);
  }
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
  // Only the command named first can be parsed: only it is set up, since
  // CLI11 splits and checks every option's names as it is added. Help, the
  // version and an option before any command see them all.
  const std::string_view command = argc >= 2 ? argv[1] : "";
  const bool all = command.empty() || command[0] == '-';
  CommandOptions o;
  CLI::App* exp = all || command == "export" ? add_export(app, o) : nullptr;
  if (all || command == "import") add_import(app, o);
  CLI::App* syn = all || command == "sync" ? add_sync(app, o) : nullptr;

  // An unknown command, or none, is told with the commands there are.
  const char* word = argc > 1 ? argv[1] : nullptr;
  const bool option = word != nullptr && word[0] == '-';
  const bool own_option =
      option && (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 ||
                 std::strcmp(word, "--version") == 0);
  if (word == nullptr || (option && !own_option) ||
      (!option && std::strcmp(word, "export") != 0 && std::strcmp(word, "import") != 0 &&
       std::strcmp(word, "sync") != 0)) {
    const std::string commands = std::string(kCommands) + " (kesto-ical --help tells more)";
    say(word == nullptr ? "a command is required: " + commands
        : option        ? std::string("unknown option \"") + word +
                       "\" before the command (a command's options follow it); the commands "
                       "are " +
                       commands
                 : std::string("unknown command \"") + word + "\"; the commands are " + commands);
    return kExitFailed;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitFailed;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitFailed;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitOk : kExitFailed;
  } catch (const CLI::ParseError& e) {
    // In the words of every other message: the program's name first.
    say(e.what());
    std::fputs("Run 'kesto-ical --help' for more information.\n", stderr);
    return kExitFailed;
  }
  // So does an export in a zone: the module parses the command line again,
  // with nothing read or written yet.
  if (calendar == nullptr && !o.zone.empty()) return run_in_module(argc, argv);
  if (exp != nullptr && exp->parsed()) return run_export(o, calendar);
  const bool sync = syn != nullptr && syn->parsed();
  if (sync && calendar == nullptr) return run_sync_here(o, argc, argv);
  return sync ? calendar->sync(o) : calendar->import(o);
}

}  // namespace kesto::ical
