// tallymate: the handheld's side of the KESTO link, for a person and for
// scripts. Keeps the handheld's diary in a store file and runs the requests
// of the TALLYMATE against a kesto server.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "link/protocol.h"
#include "platform/country.h"
#include "tallymate/calendar_commands.h"
#include "tallymate/client.h"
#include "tallymate/commands.h"
#include "tallymate/interactive.h"
#include "tallymate/keys.h"
#include "tallymate/store.h"

namespace {

constexpr const char* kVersion = "tallymate " KESTO_VERSION;

constexpr const char* kFooter =
    "Exit status: 0 success; 1 the server refused or aborted the request, or diary export or\n"
    "import reported events or entries not kept whole; 2 bad usage or bad\n"
    "input, or a diary file that cannot be read or written; 3 the link failed or timed out\n"
    "(or a spawned server died).\n"
    "Without a command tallymate shows the handheld's menus and reads keys from standard input.";

using namespace kesto;
using namespace kesto::tallymate;

}  // namespace

int main(int argc, char** argv) {
  ClientOptions options;
  std::string lang;
  int timeout = kDefaultTimeoutSeconds;

  CLI::App app{"tallymate: the TALLYMATE handheld's side of the KESTO diary link.", "tallymate"};
  app.footer(kFooter);
  app.set_version_flag("--version", kVersion);
  // A later option overrides an earlier one, as scripts expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_option("--link", options.link,
                 "the link to the server: fd:N, unix:PATH, tcp:[HOST:]PORT, "
                 "serial:DEVICE[@BAUD] (default: $KSLINK, else the server's default socket)")
      ->type_name("LINK");
  auto* spawn = app.add_flag("--spawn", options.spawn,
                             "start the kesto beside tallymate (or on PATH) on a socket pair, "
                             "for this command only");
  app.add_option("--pc-dir", options.pc_dir,
                 "with --spawn: the directory the server works in (its PC files, KESTO.TXT)")
      ->type_name("DIR")
      ->needs(spawn)
      ->check(CLI::ExistingDirectory);
  app.get_option("--link")->excludes(spawn);
  app.add_option("--lang", lang,
                 "the language byte of the handshake: english, french or german "
                 "(default: from $KSLANG as the server reads it, else english)")
      ->type_name("LANG");
  app.add_option("--timeout", timeout,
                 "seconds to wait for each packet from the server, for room to send one, "
                 "and for the diary's lock, before giving up")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--diary", options.diary,
                 "the store file of the handheld's diary (default: "
                 "$XDG_DATA_HOME/tallymate/diary, else ~/.local/share/tallymate/diary)")
      ->type_name("FILE");
  app.add_flag("--sidekick", options.sidekick,
               "the PC file is a Sidekick appointment file (default: a text diary file)");
  app.add_flag("--json", options.json, "print one JSON document per command, for scripts");
  app.add_flag("-q,--quiet", options.quiet, "no progress text or progress bar");
  app.fallthrough();

  auto* diary = app.add_subcommand(
      "diary",
      "list the handheld's diary; diary add, remove and clear edit it, diary check checks it");
  auto* add = diary->add_subcommand(
      "add",
      "add an entry in date and time order; DATE in the locale's order as in text "
      "diaries (e.g. 15-01-88) or ISO (1988-01-15), TIME on the half hour (09:30)");
  std::string date, time, text;
  std::optional<int> alarm;
  add->add_option("DATE", date, "the date, 1900-1999")->required();
  add->add_option("TIME", time, "the time, HH:00 or HH:30")->required();
  add->add_option("TEXT", text, "the text, 1 to 64 characters of code page 437")->required();
  add->add_option("--alarm", alarm, "an alarm this many minutes early (0-59)")
      ->type_name("MINUTES");
  auto* remove =
      diary->add_subcommand("remove", "remove entry N (as numbered by `tallymate diary`)");
  int number = 0;
  remove->add_option("N", number, "the entry's number")->required();
  auto* clear = diary->add_subcommand(
      "clear", "remove every entry (a damaged diary is kept beside it, as FILE.damaged)");
  auto* check_diary = diary->add_subcommand(
      "check", "check the diary: name its first bad entry (number and field), exit 2 if any");
  std::string calendar, zone;
  auto* export_ics = diary->add_subcommand(
      "export",
      "write the diary as an iCalendar file (RFC 5545): one VEVENT per entry, 30 minutes, "
      "the alarm as a VALARM, a UID that stays the same on every export; DTSTAMP from "
      "$SOURCE_DATE_EPOCH when it is set");
  export_ics
      ->add_option("FILE", calendar,
                   "the .ics file to write, replaced whole; - for "
                   "standard output")
      ->required();
  export_ics
      ->add_option("--tz", zone,
                   "write the times with this zone's TZID and VTIMEZONE (default: floating "
                   "local time)")
      ->type_name("ZONE");
  auto* import_ics = diary->add_subcommand(
      "import",
      "merge the events of an iCalendar file into the diary: 1900-1999, on the half hour "
      "that holds their start, entries at the same time combined as by MERGE (importing "
      "twice adds nothing); events not kept whole are reported, exit status 1");
  import_ics->add_option("FILE", calendar, "the .ics file to read; - for standard input")
      ->required();
  import_ics
      ->add_option("--tz", zone,
                   "the local time zone for UTC and TZID times (default: $TZ, else the "
                   "system's)")
      ->type_name("ZONE");

  std::string pc_file;
  const auto file_command = [&](const char* name, const char* what) {
    auto* command = app.add_subcommand(name, what);
    command->add_option("PCFILE", pc_file, "the PC file, as the server names it")->required();
    return command;
  };
  auto* menu = app.add_subcommand("menu",
                                  "print the menu block's groups and texts and the "
                                  "three progress texts");
  auto* transmit = file_command("transmit",
                                "TRANSMIT: write the handheld's diary to PCFILE, "
                                "replacing its contents");
  auto* receive = file_command("receive",
                               "RECEIVE: replace the handheld's diary with PCFILE's "
                               "entries, sorted");
  auto* merge = file_command("merge", "MERGE the handheld's diary with PCFILE");
  std::string to = "both";
  merge->add_option("--to", to, "where the merged diary goes: handheld, pc or both")
      ->check(CLI::IsMember({"handheld", "pc", "both"}))
      ->capture_default_str();
  auto* check = file_command("check", "check that the server can open PCFILE");
  auto* defaults = app.add_subcommand("defaults", "show the saved handheld name and PC path");
  auto* set_name = app.add_subcommand("set-name", "save the default handheld name");
  std::string value;
  set_name->add_option("NAME", value, "1 to 8 letters and digits, starting with a letter")
      ->required();
  auto* set_path = app.add_subcommand("set-path", "save the default PC path");
  set_path->add_option("PATH", value, "up to 80 characters, '/' between directories")->required();
  app.require_subcommand(0, 1);
  diary->require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return EXIT_BAD_INPUT;
  }

  if (lang.empty()) {
    const char* kslang = std::getenv("KSLANG");
    options.language =
        language_from_kslang(kslang ? std::optional<std::string_view>(kslang) : std::nullopt);
  } else if (const auto language = language_from_name(lang)) {
    options.language = *language;
  } else {
    std::cerr << "tallymate: --lang takes english, french or german, not '" << lang << "'\n";
    return EXIT_BAD_INPUT;
  }
  options.timeout_seconds = timeout;
  if (options.diary.empty()) options.diary = default_store_path();
  if (options.diary.empty()) {
    std::cerr << "tallymate: no place for the diary: set --diary, XDG_DATA_HOME or HOME\n";
    return EXIT_BAD_INPUT;
  }
  options.country = country_from_environment();
  options.progress_bar = !options.quiet && ::isatty(2) == 1;

  if (*add) return command_diary_add(options, date, time, text, alarm);
  if (*remove) return command_diary_remove(options, number);
  if (*clear) return command_diary_clear(options);
  if (*check_diary) return command_diary_check(options);
  if (*export_ics) return command_diary_export(options, calendar, zone);
  if (*import_ics) return command_diary_import(options, calendar, zone);
  if (*diary) return command_diary_list(options);
  if (*menu) return command_menu(options);
  if (*transmit) return command_transmit(options, pc_file);
  if (*receive) return command_receive(options, pc_file);
  if (*merge) {
    const std::uint8_t destination = to == "handheld" ? MERGE_TO_HANDHELD
                                     : to == "pc"     ? MERGE_TO_PC
                                                      : MERGE_TO_BOTH;
    return command_merge(options, pc_file, destination);
  }
  if (*check) return command_check(options, pc_file);
  if (*defaults) return command_defaults(options);
  if (*set_name) return command_set_name(options, value);
  if (*set_path) return command_set_path(options, value);
  KeyInput keys(0);
  return run_interactive(options, keys);
}
