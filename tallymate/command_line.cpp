/*
 * Turns the command line into one Command and runs it. Parsing does no work of its own: it fills
 * argument structures and stores a closure in the Command, which runs once settle has completed
 * the shared options. The closure gets a Connection that is not open yet, so a store command ends
 * without a link. A session builds a parser for each line from the same add_commands, turns the
 * whole list into Commands first, and then runs them in order over one Connection. Without a
 * command the interactive menus start instead.
 */
#include "tallymate/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/protocol.h"
#include "platform/ascii.h"
#include "platform/country.h"
#include "platform/terminal_text.h"
#include "tallymate/calendar_module.h"
#include "tallymate/client.h"
#include "tallymate/commands.h"
#include "tallymate/interactive.h"
#include "tallymate/json.h"
#include "tallymate/keys.h"
#include "tallymate/render.h"
#include "tallymate/store.h"

namespace kesto::tallymate {
namespace {

constexpr const char* kProgram = "tallymate: ";
// A session's commands are read whole before the first runs.
constexpr std::size_t kMaxSessionFile = 1 << 20;

constexpr const char* kFooter =
    "Exit status: 0 success; 1 the server refused or aborted the request, or diary export or\n"
    "import reported events or entries not kept whole; 2 bad usage or bad input, or a diary\n"
    "file that cannot be read or written; 3 the link failed or timed out (or a spawned server\n"
    "died).\n"
    "Without a command tallymate shows the handheld's menus and reads keys from standard input.\n"
    "See tallymate(1).";

constexpr const char* kSessionFooter =
    "Each line is a command as on tallymate's command line, without `tallymate` and its\n"
    "options (those of the session count for every line), for example:\n"
    "  receive DIARY.TXT\n"
    "  diary add 1988-01-16 10:00 'Call the bank'\n"
    "  --sidekick merge APPOINT.SK --to pc\n"
    "  transmit DIARY.TXT\n"
    "Words are split as a shell splits them (quotes, backslashes); blank lines and lines\n"
    "starting with # are skipped; a line may carry --sidekick. Every line is checked before\n"
    "the first runs. The requests share one link session: one handshake, one server (with\n"
    "--spawn, one server of its own). The session stops at the first command that fails\n"
    "(a request the server aborts ends the server); a diary export or import that reports\n"
    "entries not kept whole goes on, and the session then ends with 1. With --json, each\n"
    "command prints its object, and a last object {\"command\": \"session\", ...} sums up.";

// A command chosen on the command line, or on a line of a session.
struct Command {
  std::string name;       // for messages: "transmit", "diary add"
  // run_session reads this as well: EXIT_REFUSED from a command without requests lets the session
  // go on, while the same status from a request ends it.
  bool requests = false;  // it talks to the server
  // Runs it; a request opens the connection when it is not open yet.
  std::function<int(const ClientOptions&, Connection&)> run;
};

// What the options shared by every command hold before they are checked.
struct SharedOptions {
  // Parsing writes straight into it; settle then fills in the language, the timeout, a default
  // diary path, the country and the progress bar. It is not ready for a command before that.
  ClientOptions client;
  std::optional<int> language;  // the --lang byte; none: from KSLANG
  int timeout = kDefaultTimeoutSeconds;
};

// Help without CLI11's own marks: an option shows the name of its value
// (its option text), a positional only its name; defaults, ranges and the
// options an option needs are said in the descriptions.
class Help : public CLI::Formatter {
 public:
  // CLI11 prints this right after an option's names, so the leading space parts the two: --tz with
  // the option text ZONE is shown as "--tz ZONE".
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_positional()) return "";
    const std::string& value = option->get_option_text();
    return value.empty() ? "" : " " + value;
  }
};

// A subcommand of parent. Its help flag (the parent's, when it has one)
// and what fill adds (its options, positionals and subcommands) are made
// only when the command line enters it: CLI11 calls its pre-parse callback
// then, before it reads a word of it or shows its help. So each run builds
// the parser of its own command alone, not of all.
CLI::App* subcommand(CLI::App& parent, const std::string& name, const std::string& description,
                     std::function<void(CLI::App&)> fill = {}) {
  CLI::App* sub = parent.add_subcommand(name, description);
  // CLI11 hands a parent's footer down to a new subcommand. Without this the help of each command
  // would end with the exit statuses of kFooter; a command that wants a footer sets its own
  // afterwards.
  sub->footer("");
  sub->preparse_callback([&parent, sub, fill = std::move(fill)](std::size_t) {
    // get_name(false, true) gives the flag's names in the form that set_help_flag takes. The
    // parser of a session line has no help flag, so its subcommands get none here.
    if (const CLI::Option* help = parent.get_help_ptr()) {
      sub->set_help_flag(help->get_name(false, true), help->get_description());
    }
    // Comes after the help flag, so that the flag stands first among the subcommand's options.
    // Subcommands made in fill are again filled only when they are entered.
    if (fill) fill(*sub);
  });
  return sub;
}

// A check that takes one of names and puts its value in place of the name
// (CLI11's CheckedTransformer), the names with or without regard to case;
// with codes_too also the values themselves, as numbers. Anything else
// fails with "WORD is not NAME, NAME or NAME".
CLI::Validator one_of(const std::vector<std::pair<std::string, int>>& names, bool ignore_case,
                      bool codes_too) {
  std::string listed;
  // The separator goes before a name: none at the first, " or " at the last, a comma between. The
  // names handheld, pc and both give "handheld, pc or both".
  for (std::size_t i = 0; i < names.size(); ++i) {
    listed += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i].first;
  }
  const CLI::CheckedTransformer checked = ignore_case
                                              ? CLI::CheckedTransformer(names, CLI::ignore_case)
                                              : CLI::CheckedTransformer(names);
  // CheckedTransformer by itself also accepts the values that the names stand for. This test of
  // the names comes first where codes_too is false: --to refuses a bare number, while --lang takes
  // 2 as it takes german.
  const auto named = [names, ignore_case](const std::string& word) {
    return std::any_of(names.begin(), names.end(), [&](const auto& name) {
      return ignore_case ? equal_ignoring_ascii_case(word, name.first) : word == name.first;
    });
  };
  return CLI::Validator(
      [checked, named, listed, codes_too](std::string& word) {
        // checked replaces word when it succeeds ("german" becomes "2", which CLI11 then reads as
        // an int), so the text as typed is kept for the message.
        const std::string given = word;
        if ((codes_too || named(word)) && checked(word).empty()) return std::string();
        return visible_text(given) + " is not " + listed;
      },
      "", "");
}

// CLI11 keeps a reference to value and writes it during the parse, so value must live that long.
// Callers pass fields held by a shared_ptr that the command's closure holds too. A missing word
// ends the parse with a ParseError.
template <class Value>
CLI::Option* positional(CLI::App& app, const std::string& name, Value& value,
                        const std::string& description) {
  return app.add_option(name, value, description)->required();
}

// Sets command to a store command (no server).
void choose(Command& command, std::string name, std::function<int(const ClientOptions&)> run) {
  // The wrapper drops the Connection, so that a function which knows only the options fits
  // Command::run; requests is false for the same reason.
  command = {std::move(name), false,
             [run = std::move(run)](const ClientOptions& o, Connection&) { return run(o); }};
}

void add_diary_add(CLI::App& diary, Command& command) {
  struct Args {
    std::string date, time, text;
    // Stays empty without --alarm, which keeps "no alarm given" apart from --alarm 0.
    std::optional<int> alarm;
  };
  // Shared because it outlives both this function and the parser. The options write into it, and
  // the closure in Command::run reads it later; for a session line that is after command_of_line
  // has returned and its parser is gone.
  auto args = std::make_shared<Args>();
  CLI::App* add = subcommand(
      diary, "add",
      "add an entry in date and time order: DATE in the order of the server's text diaries "
      "under the same locale (e.g. 15-01-88, month first where the locale puts it first) or "
      "ISO (1988-01-15), TIME on the half hour (09:30)",
      [args](CLI::App& sub) {
        positional(sub, "DATE", args->date, "the date, 1900-1999");
        positional(sub, "TIME", args->time, "the time, HH:00 or HH:30");
        positional(sub, "TEXT", args->text, "the text, 1 to 64 characters of code page 437");
        sub.add_option("--alarm", args->alarm, "an alarm this many minutes early (0-59)")
            ->option_text("MINUTES");
      });
  // CLI11 calls this at the end of the parse, when the fields are filled. It just records what to
  // run, so a mistake elsewhere on the line is still reported before anything is done.
  add->callback([&command, args] {
    choose(command, "diary add", [args](const ClientOptions& o) {
      return command_diary_add(o, args->date, args->time, args->text, args->alarm);
    });
  });
}

void add_diary_sync(CLI::App& diary, Command& command) {
  auto args = std::make_shared<DiarySync>();
  CLI::App* sync = subcommand(
      diary, "sync",
      "keep the diary and a vdir (a directory of .ics items: khal's calendar, vdirsyncer's "
      "storage) in step both ways, against the state of their last sync: what changed on one "
      "side since then is done on the other; the first sync joins both sides and deletes "
      "nothing; a side that looks lost is refused without --force",
      [args](CLI::App& sub) {
        positional(sub, "VDIR", args->vdir, "the vdir");
        sub.add_option("--shift-years", args->shift_years,
                       "the calendar's years are the diary's + N, a multiple of 28 (28: the "
                       "diary's 1998 is 2026, with the same weekdays)")
            ->option_text("N");
        sub.add_flag("--dry-run", args->dry_run,
                     "print every change it would make, and change nothing");
        sub.add_flag("--force", args->force,
                     "sync even when a side looks lost (empty, or more than half of it gone)");
      });
  sync->callback([&command, args] {
    choose(command, "diary sync", [args](const ClientOptions& o) {
      // The module is opened when the command runs, not when it is parsed. Checking a session's
      // lines therefore does not load it, and a module that cannot be opened shows up only when
      // the session reaches this command. The inner lambda may capture by reference, because it is
      // called before run_calendar_command returns.
      return run_calendar_command(o, "diary sync", [&](const CalendarModule& calendar) {
        return calendar.diary_sync(o, *args);
      });
    });
  });
}

void add_diary_calendar(CLI::App& diary, Command& command) {
  struct Args {
    std::string file, zone;
  };
  // One Args serves both export and import: diary accepts at most one subcommand, so at most one
  // of the two fills it in a parse.
  auto args = std::make_shared<Args>();
  CLI::App* out = subcommand(
      diary, "export",
      "write the diary as an iCalendar file (RFC 5545): one VEVENT per entry, 30 minutes, the "
      "alarm as a VALARM, a UID that stays the same on every export; DTSTAMP from "
      "$SOURCE_DATE_EPOCH when it is set",
      [args](CLI::App& sub) {
        positional(sub, "FILE", args->file,
                   "the .ics file to write, replaced whole; - for standard "
                   "output");
        sub.add_option("--tz", args->zone,
                       "write the times with this zone's TZID and VTIMEZONE (default: floating "
                       "local time)")
            ->option_text("ZONE");
      });
  out->callback([&command, args] {
    choose(command, "diary export", [args](const ClientOptions& o) {
      return run_calendar_command(o, "diary export", [&](const CalendarModule& calendar) {
        return calendar.diary_export(o, args->file, args->zone);
      });
    });
  });
  CLI::App* in = subcommand(
      diary, "import",
      "merge the events of an iCalendar file into the diary: 1900-1999, on the half hour that "
      "holds their start, entries at the same time combined as by MERGE (importing twice adds "
      "nothing); events not kept whole are reported, exit status 1",
      [args](CLI::App& sub) {
        positional(sub, "FILE", args->file, "the .ics file to read; - for standard input");
        sub.add_option("--tz", args->zone,
                       "the local time zone for UTC and TZID times (default: $TZ, else the "
                       "system's)")
            ->option_text("ZONE");
      });
  in->callback([&command, args] {
    choose(command, "diary import", [args](const ClientOptions& o) {
      return run_calendar_command(o, "diary import", [&](const CalendarModule& calendar) {
        return calendar.diary_import(o, args->file, args->zone);
      });
    });
  });
  add_diary_sync(diary, command);
}

void add_diary_edits(CLI::App& diary, Command& command) {
  // The parser refuses a word that is no integer, but takes an integer of any value: whether such
  // an entry exists is for command_diary_remove to find out.
  auto number = std::make_shared<int>(0);
  CLI::App* remove =
      subcommand(diary, "remove", "remove entry N (as numbered by `tallymate diary`)",
                 [number](CLI::App& sub) { positional(sub, "N", *number, "the entry's number"); });
  remove->callback([&command, number] {
    choose(command, "diary remove",
           [number](const ClientOptions& o) { return command_diary_remove(o, *number); });
  });
  subcommand(diary, "clear",
             "remove every entry (a damaged diary is kept beside it, as FILE.damaged)")
      ->callback([&command] { choose(command, "diary clear", command_diary_clear); });
  subcommand(diary, "check",
             "check the diary: name its first bad entry (number and field), exit 2 if any")
      ->callback([&command] { choose(command, "diary check", command_diary_check); });
}

void add_diary(CLI::App& app, Command& command) {
  CLI::App* diary = subcommand(
      app, "diary",
      "list the handheld's diary; diary add, remove and clear edit it, diary check checks it, "
      "diary export and diary import turn it into an iCalendar file and back, diary sync keeps "
      "it in step with a vdir",
      [&command](CLI::App& sub) {
        add_diary_add(sub, command);
        add_diary_edits(sub, command);
        add_diary_calendar(sub, command);
        // A minimum of 0 lets a bare `diary` through, which lists the entries; the maximum of 1
        // keeps two edits from being given at once.
        sub.require_subcommand(0, 1);
      });
  // Runs after the callback of a command below it, which has chosen already.
  diary->callback([&command] {
    // Depends on command starting out empty. After `diary add` run is set and stays as it is;
    // after `diary` alone it is still empty, and the listing is chosen.
    if (!command.run) choose(command, "diary", command_diary_list);
  });
}

// Sets command to a request.
void choose_request(Command& command, std::string name,
                    std::function<int(const ClientOptions&, Connection&)> run) {
  command = {std::move(name), true, std::move(run)};
}

// transmit, receive, merge and check: a request on one PC file.
// more adds the request's other options.
std::shared_ptr<std::string> add_file_request(CLI::App& app, const std::string& name,
                                              const std::string& description, CLI::App*& sub,
                                              std::function<void(CLI::App&)> more = {}) {
  // The caller needs two things back: this string, for its closure to read when the request runs,
  // and the subcommand, which goes out through sub so that the caller can set its callback.
  auto pc_file = std::make_shared<std::string>();
  sub = subcommand(app, name, description, [pc_file, more = std::move(more)](CLI::App& request) {
    // The word is taken as typed, with no check for an existing file: the name belongs to the
    // server, which may work in another directory or on another machine.
    positional(request, "PCFILE", *pc_file,
               "the PC file, as the server names it (DIARY.TXT, D:/DATA/MY.TXT)");
    if (more) more(request);
  });
  return pc_file;
}

void add_transfers(CLI::App& app, Command& command) {
  // Each add_file_request below overwrites it, so the callback of one request must be set before
  // the next request is added; otherwise it would land on the wrong subcommand.
  CLI::App* sub = nullptr;
  auto sent = add_file_request(
      app, "transmit", "TRANSMIT: write the handheld's diary to PCFILE, replacing its contents",
      sub);
  sub->callback([&command, sent] {
    choose_request(command, "transmit", [sent](const ClientOptions& o, Connection& c) {
      return command_transmit(o, c, *sent);
    });
  });
  auto received = add_file_request(
      app, "receive", "RECEIVE: replace the handheld's diary with PCFILE's entries, sorted", sub);
  sub->callback([&command, received] {
    choose_request(command, "receive", [received](const ClientOptions& o, Connection& c) {
      return command_receive(o, c, *received);
    });
  });
  // The default stands when --to is not given; a given name arrives here as its number, through
  // the transform.
  auto to = std::make_shared<int>(MERGE_TO_BOTH);
  auto merged = add_file_request(
      app, "merge", "MERGE the handheld's diary with PCFILE", sub, [to](CLI::App& request) {
        request
            .add_option("--to", *to,
                        "where the merged diary goes: handheld, pc or both (default both)")
            ->transform(one_of(
                {{"handheld", MERGE_TO_HANDHELD}, {"pc", MERGE_TO_PC}, {"both", MERGE_TO_BOTH}},
                false, false))
            ->option_text("handheld|pc|both");
      });
  sub->callback([&command, merged, to] {
    // Read inside the callback, not outside it: before the parse *to would still be the default.
    // From here on the closure holds its own copy of the number.
    const auto destination = static_cast<std::uint8_t>(*to);
    choose_request(command, "merge", [merged, destination](const ClientOptions& o, Connection& c) {
      return command_merge(o, c, *merged, destination);
    });
  });
  auto checked = add_file_request(app, "check", "check that the server can open PCFILE", sub);
  sub->callback([&command, checked] {
    choose_request(command, "check", [checked](const ClientOptions& o, Connection& c) {
      return command_check(o, c, *checked);
    });
  });
}

void add_defaults(CLI::App& app, Command& command) {
  subcommand(app, "defaults", "show the saved handheld name and PC path")->callback([&command] {
    choose_request(command, "defaults", command_defaults);
  });
  auto name = std::make_shared<std::string>();
  CLI::App* set_name =
      subcommand(app, "set-name", "save the default handheld name", [name](CLI::App& sub) {
        // The parser takes any word here. The rule is only help text at this point, so a word that
        // breaks it gets as far as command_set_name.
        positional(sub, "NAME", *name, "1 to 8 letters and digits, starting with a letter");
      });
  set_name->callback([&command, name] {
    choose_request(command, "set-name", [name](const ClientOptions& o, Connection& c) {
      return command_set_name(o, c, *name);
    });
  });
  auto path = std::make_shared<std::string>();
  CLI::App* set_path =
      subcommand(app, "set-path", "save the default PC path", [path](CLI::App& sub) {
        positional(sub, "PATH", *path, "up to 80 characters, '/' between directories");
      });
  set_path->callback([&command, path] {
    choose_request(command, "set-path", [path](const ClientOptions& o, Connection& c) {
      return command_set_path(o, c, *path);
    });
  });
}

// Every command, as on the command line and on a session's lines.
void add_commands(CLI::App& app, Command& command) {
  // session and sync are missing here on purpose: run_command_line adds them itself. Each of them
  // runs a session with a Connection of its own, and a line of a session cannot start another one.
  add_diary(app, command);
  subcommand(app, "menu", "print the menu block's groups and texts and the three progress texts")
      ->callback([&command] { choose_request(command, "menu", command_menu); });
  add_transfers(app, command);
  add_defaults(app, command);
}

// A ParseError of CLI11 in the words of every other message.
int usage_error(const std::string& where, const CLI::ParseError& e) {
  // where is empty for the command line itself. For the third line of a session read from jobs.txt
  // it is "jobs.txt:3: ", so the message leads to the line.
  std::cerr << kProgram << where << visible_text(e.what()) << "\n"
            << "Run 'tallymate --help' for more information.\n";
  return EXIT_BAD_INPUT;
}

// One line of a session: a command, or nullopt after its error is out.
std::optional<Command> command_of_line(const std::string& line, const std::string& where) {
  // Each line gets a new parser, so no option or word of one line can carry over to the next. The
  // returned Command does not need the parser any more: its closure owns the arguments.
  CLI::App app{"", "tallymate"};
  // Must precede add_commands, because CLI11 copies these defaults into a subcommand when it is
  // made. The same holds for allow_extras below: without it a subcommand would throw on a surplus
  // word.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag();
  bool sidekick = false;
  app.add_flag("--sidekick", sidekick, "");
  // Words that make no command are named below, not in CLI11's words.
  app.allow_extras();
  Command command;
  add_commands(app, command);
  // No command at all is allowed as far as CLI11 is concerned, so that the messages below can tell
  // an unknown word from a line without a command.
  app.require_subcommand(0, 1);
  std::string error;
  std::optional<std::vector<std::string>> words = split_command_words(line, error);
  if (!words) {
    std::cerr << kProgram << where << error << "\n";
    return std::nullopt;
  }
  // CLI11 takes the words last first.
  std::reverse(words->begin(), words->end());
  try {
    app.parse(*words);
    // true also collects what the subcommands left over, since a surplus word stays with the
    // subcommand that met it.
    const std::vector<std::string> extra = app.remaining(true);
    // Tested before command.run, so that a mistyped command is named. "receive A.TXT B.TXT" has
    // chosen receive and leaves B.TXT, which "is not a word of receive"; "recieve A.TXT" has
    // chosen nothing, and recieve "is not a command".
    if (!extra.empty()) {
      const std::string& word = extra.front();
      std::cerr << kProgram << where << "'" << visible_text(word)
                << (word.starts_with("-") ? "' is no option of a line: the options of the whole "
                                            "session go before `session`"
                    : command.run         ? "' is not a word of " + command.name
                                          : "' is not a command")
                << "\n";
      return std::nullopt;
    }
    // Reached by a line that holds just --sidekick: nothing is left over, yet nothing was chosen.
    if (!command.run) {
      std::cerr << kProgram << where << "no command on the line\n";
      return std::nullopt;
    }
  } catch (const CLI::CallForHelp&) {
    std::cerr << kProgram << where
              << "help is no command of a session: see tallymate COMMAND "
                 "--help\n";
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    usage_error(where, e);
    return std::nullopt;
  }
  if (sidekick) {
    // The flag goes into a copy, because the session's options are shared with the lines that
    // follow. A line can turn Sidekick files on, but not off when the whole session has them on.
    // The Connection refers to the session's options, not to this copy, which is gone when run
    // returns.
    command.run = [run = command.run](const ClientOptions& o, Connection& c) {
      ClientOptions with = o;
      with.sidekick = true;
      return run(with, c);
    };
  }
  return command;
}

// The lines of a session, from its file (- for standard input) or its -c
// commands; nullopt after the error is out.
std::optional<std::vector<std::string>> session_lines(const std::string& file,
                                                      const std::vector<std::string>& commands) {
  // Commands given with -c win: a FILE named beside them is not even opened.
  if (!commands.empty()) return commands;
  std::ifstream opened;
  if (file != "-") {
    opened.open(file, std::ios::binary);
    if (!opened) {
      std::cerr << kProgram << visible_text(file) << ": cannot be read\n";
      return std::nullopt;
    }
  }
  std::istream& in = file == "-" ? std::cin : opened;
  std::string text;
  std::vector<char> chunk(4096);
  // The last, short read fails but still delivers bytes, hence the test of gcount. With 5000 bytes
  // the first read gives 4096, the second fails with 904, and the third gives 0 and ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // Tested after each chunk, so that an endless input is given up early, at most one chunk past
    // the limit. A file of exactly 1048576 bytes still passes.
    if (text.size() > kMaxSessionFile) {
      std::cerr << kProgram << visible_text(file) << ": more than " << kMaxSessionFile
                << " bytes of commands\n";
      return std::nullopt;
    }
  }
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) {
    // For files with CR LF line ends. The CR would otherwise become part of the last word, and an
    // empty line would no longer count as blank. Empty lines are kept, since an index here is what
    // gives the line number in messages.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A # counts only as the first character after blanks. Further on it belongs to a word, so a diary
// text may hold one without quotes.
bool is_blank_or_comment(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos || line[first] == '#';
}

// The commands of a session, every line checked; nullopt after an error.
std::optional<std::vector<Command>> session_commands(const std::vector<std::string>& lines,
                                                     const std::string& source) {
  // May stay empty, when the lines are just blanks and comments; run_session then ends with 0
  // without having opened a link.
  std::vector<Command> commands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_blank_or_comment(lines[i])) continue;
    // Skipped lines count too, so the number is the one an editor shows. For -c commands the
    // source is "-c", and the second of them is "-c:2: ".
    const std::string where = source + ":" + std::to_string(i + 1) + ": ";
    std::optional<Command> command = command_of_line(lines[i], where);
    if (!command) return std::nullopt;
    commands.push_back(std::move(*command));
  }
  return commands;
}

int run_session(const ClientOptions& options, const std::vector<Command>& commands,
                const char* name = "session") {
  Connection connection(options);
  // Must come before the first command, which would otherwise close the link after its request and
  // leave none for the next. Nothing is opened here: the first request does that, so a session of
  // store commands alone needs no server.
  connection.stay_open();
  int status = EXIT_DONE;
  std::size_t run = 0;
  std::string failed;
  for (const Command& command : commands) {
    // Counted before the command runs, so that the one that fails is included: when the second of
    // three fails, the summary has commands 3 and run 2.
    ++run;
    const int result = command.run(options, connection);
    if (result == EXIT_DONE) continue;
    // A success does not reset it, and a later failure replaces it: an import that ends with 1
    // followed by a good request gives 1, followed by a failed link it gives 3.
    status = result;
    // Entries not kept whole by the calendar conversion are reported, and
    // the session goes on; anything else ends it.
    if (result == EXIT_REFUSED && !command.requests) continue;
    failed = command.name;
    break;
  }
  // For a spawned server this waits for its end and compares that end with the last request's
  // outcome. It must come before the summary, which reports the result. Without a spawned server
  // the sentence is empty.
  const std::string end = connection.close(connection.last());
  if (!end.empty()) {
    std::cerr << kProgram << visible_text(end) << "\n";
    // A command's own status is kept, as it says more than the server's end that followed it.
    if (status == EXIT_DONE) status = EXIT_LINK_FAILED;
  }
  if (options.json) {
    JsonWriter json;
    json.begin_object()
        .field("command", name)
        .field("ok", status == EXIT_DONE)
        .field("commands", commands.size())
        .field("run", run)
        .field_if("failed", !failed.empty(), failed)
        .field_if("server_end", !end.empty(), end)
        .field("exit", status)
        .end_object();
    std::cout << json.text() << "\n";
  }
  return status;
}

void add_session(CLI::App& app, Command& command) {
  struct Args {
    // Stands when no FILE is given, since FILE is not a required word: the commands then come from
    // standard input.
    std::string file = "-";
    std::vector<std::string> lines;
  };
  auto args = std::make_shared<Args>();
  CLI::App* session = subcommand(
      app, "session",
      "run several commands over one link session: one command per line of FILE (- or none: "
      "standard input), or each -c COMMAND",
      [args](CLI::App& sub) {
        sub.add_option("FILE", args->file, "the file of commands; - for standard input");
        // TakeAll is needed here because the parser's default is TakeLast, which would keep just
        // the last -c command.
        sub.add_option("-c,--command", args->lines,
                       "a command to run instead of the lines of FILE (repeat for more)")
            ->option_text("COMMAND")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      });
  session->footer(kSessionFooter);
  session->callback([&command, args] {
    // The Connection passed in stays unused and unopened; run_session makes one of its own, after
    // the lines have been read and checked. The casts below give the lambda's returns one type,
    // int, as its deduced return type requires.
    command = {"session", true, [args](const ClientOptions& o, Connection&) {
                 const std::string source = args->lines.empty() ? args->file : "-c";
                 const auto lines = session_lines(args->file, args->lines);
                 if (!lines) return static_cast<int>(EXIT_BAD_INPUT);
                 const auto commands = session_commands(*lines, source);
                 if (!commands) return static_cast<int>(EXIT_BAD_INPUT);
                 return run_session(o, *commands);
               }};
  });
}

// The sync cycle: TRANSMIT, then the server's KSSYNC syncs the PC file,
// then RECEIVE brings the synced file back, in one link session.
void add_sync_cycle(CLI::App& app, Command& command) {
  auto pc_file = std::make_shared<std::string>();
  CLI::App* sync = subcommand(
      app, "sync",
      "the sync cycle in one link session: TRANSMIT the diary to PCFILE, which a server started "
      "with KSSYNC (e.g. 'kesto-ical sync %f ~/.calendars/diary') syncs with the calendar "
      "before its status screen, then RECEIVE PCFILE, synced, back into the diary",
      [pc_file](CLI::App& sub) {
        positional(sub, "PCFILE", *pc_file,
                   "the PC file, as the server names it (DIARY.TXT, D:/DATA/MY.TXT)");
      });
  sync->footer(
      "Only TRANSMIT carries the diary's deletions to the PC file, and only RECEIVE the "
      "calendar's to the diary: so the cycle is these two requests, with the sync between "
      "them. With --spawn the server takes KSSYNC from tallymate's environment; a server "
      "without KSSYNC syncs nothing, and RECEIVE brings back what TRANSMIT sent. See "
      "tallymate(1).");
  sync->callback([&command, pc_file] {
    command = {"sync", true, [pc_file](const ClientOptions& o, Connection&) {
                 // Only a spawned server takes its environment from this process, so only then can
                 // the variable be looked up here. It is a warning: the cycle runs all the same.
                 if (o.spawn && std::getenv("KSSYNC") == nullptr && !o.quiet) {
                   std::cerr << kProgram
                             << "KSSYNC is not set: the server of --spawn syncs nothing between "
                                "TRANSMIT and RECEIVE\n";
                 }
                 // The order matters, and so does run_session's stop at the first failure: when
                 // TRANSMIT fails, RECEIVE is not sent, and the diary is not replaced by a PC file
                 // that never got its latest entries.
                 const std::vector<Command> cycle = {
                     {"transmit", true,
                      [pc_file](const ClientOptions& options, Connection& c) {
                        return command_transmit(options, c, *pc_file);
                      }},
                     {"receive", true, [pc_file](const ClientOptions& options, Connection& c) {
                        return command_receive(options, c, *pc_file);
                      }}};
                 return run_session(o, cycle, "sync");
               }};
  });
}

void add_shared_options(CLI::App& app, SharedOptions& shared) {
  ClientOptions& o = shared.client;
  // Kept for the options below that refer to it: --link together with --spawn, or --pc-dir without
  // it, ends the parse with an error.
  CLI::Option* spawn = app.add_flag("--spawn", o.spawn,
                                    "start the kesto beside tallymate (or on PATH) on a socket "
                                    "pair, for this command (or session) only");
  app.add_option("--link", o.link,
                 "the link to the server: fd:N, unix:PATH, tcp:[HOST:]PORT, "
                 "serial:DEVICE[@BAUD] (default: $KSLINK, else the server's default socket); "
                 "not with --spawn")
      ->option_text("LINK")
      ->excludes(spawn);
  app.add_option("--pc-dir", o.pc_dir,
                 "with --spawn: the directory the server works in (its PC files, KESTO.TXT); "
                 "default the current directory")
      ->option_text("DIR")
      ->needs(spawn)
      ->check(CLI::ExistingDirectory);
  // Bound to an optional, not to the language byte itself, because 0 is English: settle must tell
  // "--lang english" from no --lang, which leaves the choice to KSLANG.
  app.add_option("--lang", shared.language,
                 "the language byte of the handshake: english, french or german (default: from "
                 "$KSLANG as the server reads it, else english)")
      ->transform(one_of({{"english", 0}, {"french", 1}, {"german", 2}}, true, true))
      ->option_text("LANG");
  // Both bounds carry weight in Connection. A timeout of 0 would disarm the timer that limits the
  // opening of a link, and seconds are multiplied by 1000 in an int there: 3600 gives 3600000,
  // which fits easily.
  app.add_option("--timeout", shared.timeout,
                 "seconds to wait for each packet from the server, for room to send one, and for "
                 "the diary's lock, before giving up: 1 to 3600 (default 30)")
      ->option_text("SECONDS")
      ->check(CLI::Range(1, 3600));
  app.add_option("--diary", o.diary,
                 "the store file of the handheld's diary (default: "
                 "$XDG_DATA_HOME/tallymate/diary, else ~/.local/share/tallymate/diary)")
      ->option_text("FILE");
  app.add_flag("--sidekick", o.sidekick,
               "the PC file is a Sidekick appointment file (default: a text diary file)");
  app.add_flag("--json", o.json, "print one JSON document per command, for scripts");
  app.add_flag("-q,--quiet", o.quiet, "no progress text or progress bar");
}

// The shared options checked and completed; EXIT_DONE, or the status after
// the message is out.
int settle(SharedOptions& shared) {
  ClientOptions& o = shared.client;
  if (shared.language) {
    o.language = static_cast<std::uint8_t>(*shared.language);
  } else {
    // An unset variable is passed on as nullopt rather than as empty text, so that
    // language_from_kslang can tell the two apart. A null pointer must not reach the string_view.
    const char* kslang = std::getenv("KSLANG");
    o.language =
        language_from_kslang(kslang ? std::optional<std::string_view>(kslang) : std::nullopt);
  }
  o.timeout_seconds = shared.timeout;
  if (o.diary.empty()) o.diary = default_store_path();
  // Not the same test again: default_store_path may have found no place either. It stops requests
  // and the menus too, since settle runs before anything else is started.
  if (o.diary.empty()) {
    std::cerr << kProgram << "no place for the diary: set --diary, XDG_DATA_HOME or HOME\n";
    return EXIT_BAD_INPUT;
  }
  o.country = country_from_environment();
  // The bar is drawn on standard error, so that descriptor is the one asked about. Redirected to a
  // file, the bar's carriage returns would just pile up there.
  o.progress_bar = !o.quiet && ::isatty(2) == 1;
  return EXIT_DONE;
}

}  // namespace

// Walks the line once, gathering a word piece by piece until a blank outside quotes ends it.
// "diary add 1988-01-16 10:00 'Call the bank'" gives five words. Nothing is expanded: $ and * stay
// as they are. A blank line gives an empty list; an open quote or a trailing backslash gives
// nullopt, with the reason in error.
std::optional<std::vector<std::string>> split_command_words(std::string_view line,
                                                            std::string& error) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that '' counts as a word: "set-path ''" gives two words,
  // the second one empty.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::exchange(word, ""));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        error = "a ' is left open";
        return std::nullopt;
      }
      // Appended, not pushed, because quoted and bare pieces that touch make one word: a'b c'd
      // gives "ab cd". Between single quotes a backslash is an ordinary character.
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Between double quotes a backslash escapes only the four characters listed and otherwise
        // stays: "D:\DATA" keeps it, while "a\"b" gives a"b. The length test keeps the look at the
        // next character inside the line.
        const bool escape = line[i] == '\\' && i + 1 < line.size() &&
                            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos;
        word += line[escape ? ++i : i];
      }
      // The loop stops either on the closing quote, which the outer loop then steps over, or at
      // the end of the line, where no quote was found.
      if (i == line.size()) {
        error = "a \" is left open";
        return std::nullopt;
      }
    } else if (c == '\\') {
      if (++i == line.size()) {
        error = "a \\ ends the line";
        return std::nullopt;
      }
      word += line[i];
    } else {
      word += c;
    }
  }
  // The last word has no blank after it to end it.
  if (in_word) words.push_back(word);
  return words;
}

int run_command_line(int argc, char** argv, const char* version) {
  CLI::App app{"tallymate: the TALLYMATE handheld's side of the KESTO diary link.", "tallymate"};
  app.formatter(std::make_shared<Help>());
  app.footer(kFooter);
  // A later option overrides an earlier one, as scripts expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Lets a shared option stand after the command, as in "receive DIARY.TXT --json": what a
  // subcommand does not know goes up to its parent. Set before the subcommands are made, since
  // each copies the setting from its parent then.
  app.fallthrough();
  // The subcommands are made without the help flag that each would copy at
  // its making; each takes it as the command line enters it. The help
  // flag is then put back first among the options.
  const std::string help_names = app.get_help_ptr()->get_name(false, true);
  const std::string help_text = app.get_help_ptr()->get_description();
  app.set_help_flag();
  Command command;
  add_commands(app, command);
  add_session(app, command);
  add_sync_cycle(app, command);
  app.set_help_flag(help_names, help_text);
  app.set_version_flag("--version", version);
  SharedOptions shared;
  add_shared_options(app, shared);
  // No command is a valid choice here: it starts the menus below.
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version reach this point as exceptions too; app.exit prints them and returns 0. In
    // CLI11 they derive from ParseError, so these handlers must stand before that one, or help
    // would be reported as bad usage.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error("", e);
  }
  // Runs after the parse, so that --help and --version work even where no place for the diary can
  // be found.
  if (const int status = settle(shared); status != EXIT_DONE) return status;
  const ClientOptions& options = shared.client;
  if (!command.run) {
    // Descriptor 0 is standard input. The menus get no Connection from here, unlike a command.
    KeyInput keys(0);
    return run_interactive(options, keys);
  }
  // Merely constructed: a request opens it when it runs. Should it still be open when run returns,
  // its destructor closes the link and waits for a spawned server.
  Connection connection(options);
  return command.run(options, connection);
}

}  // namespace kesto::tallymate
