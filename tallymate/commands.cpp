/*
 * Runs the commands that work on the diary store, on a server reached over the link, or on both.
 * Diary commands check their arguments, take the lock if they change the store, load it, edit the
 * entries in memory and save the whole block again. Most link commands hand run_request a lambda
 * holding their own exchange; it opens the connection if needed, runs the lambda, closes the
 * connection unless it stays open and prints a Report. Results go to standard output and messages
 * to standard error, and the exit status is the return value.
 */
#include "tallymate/commands.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "entry/entry_value.h"
#include "link/protocol.h"
#include "platform/cp437.h"
#include "platform/terminal_text.h"
#include "tallymate/entry_input.h"
#include "tallymate/json.h"
#include "tallymate/render.h"
#include "tallymate/store.h"

namespace kesto::tallymate {
namespace {

constexpr const char* kProgram = "tallymate: ";

// The JSON document of a command: {"command": command, "ok": ok, the fields
// fields writes, "exit": status}, on a line of its own.
void print_json(const char* command, bool ok, int status,
                const std::function<void(JsonWriter&)>& fields) {
  JsonWriter json;
  json.begin_object().field("command", command).field("ok", ok);
  // An empty function is allowed and adds no fields between "ok" and "exit".
  if (fields) fields(json);
  json.field("exit", status).end_object();
  std::cout << json.text() << "\n";
}

// Hands back the status it was given, so a command can report and leave in one return statement.
int fail(const ClientOptions& options, const char* command, int status, const std::string& why) {
  return fail_command(options, command, status, why);
}

// The diary in the store, checked; nullopt after the message is out.
std::optional<std::vector<Entry>> load_entries(const ClientOptions& options, const char* command,
                                               int& status) {
  std::string error;
  const std::optional<Bytes> block = load_store(options.diary, error);
  std::optional<std::vector<Entry>> entries;
  // Loading and decoding share one error string: without a block the entries stay empty, so the
  // single test below catches a failure of either step. status is written on failure alone, which
  // is why callers start it at EXIT_DONE.
  if (block) entries = entries_of_block(*block, error);
  if (!entries) status = fail(options, command, EXIT_BAD_INPUT, error);
  return entries;
}

// The store's lock, for a command that changes the store: taken before its
// read, held until its replacement. false after the message is out.
bool lock_diary(const ClientOptions& options, const char* command, FileLock& lock, int& status) {
  // The lock object belongs to the caller and has to live in the command's own scope; a local one
  // here would be gone before the store is read.
  const std::string error = lock_store(options.diary, options.timeout_seconds, options.quiet, lock);
  if (error.empty()) return true;
  status = fail(options, command, EXIT_BAD_INPUT, error);
  return false;
}

int save_entries(const ClientOptions& options, const char* command,
                 const std::vector<Entry>& entries) {
  // The store is written as one whole block, so entries must be the complete diary and not just
  // the changed part.
  const std::string error = save_store(options.diary, block_of_entries(entries));
  if (!error.empty()) return fail(options, command, EXIT_BAD_INPUT, error);
  return EXIT_DONE;
}

std::uint8_t file_kind(const ClientOptions& options) {
  return options.sidekick ? FILE_KIND_SIDEKICK : FILE_KIND_TEXT;
}

// What a request command prints at its end, in text or JSON.
struct Report {
  const char* command = "";
  Outcome outcome;
  std::string failure;                 // describe() of a failed outcome
  std::string server_end;              // an unexplained end of a spawned server
  // Stays nullopt for a command that does not touch the store, and for one that did not end with
  // EXIT_DONE.
  std::optional<std::size_t> entries;  // the diary's entries after a store update
  std::string abort_words;             // code page 437
  std::string press_key;               // the menu block's key prompt
  int status = EXIT_DONE;
  std::function<void(JsonWriter&)> json_extra;  // more fields of a successful request's JSON
  std::string text_extra;                       // what a successful request prints after its screen
};

// The status screen's two lines without their padding, or nothing.
std::optional<std::vector<std::string>> screen_lines(const Outcome& o) {
  // An empty first line means that no status screen came. The lines are copied before trimming, so
  // the outcome keeps its padding for render_screen.
  if (o.line1.empty()) return std::nullopt;
  std::vector<std::string> lines = {o.line1, o.line2};
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return lines;
}

void report_json(const Report& r) {
  const Outcome& o = r.outcome;
  // "ok" follows the outcome and "exit" the status. They differ when the request succeeded but the
  // spawned server then ended without explanation: ok is true and exit is EXIT_LINK_FAILED.
  print_json(r.command, o.ok(), r.status, [&](JsonWriter& json) {
    json.key("status");
    if (const auto lines = screen_lines(o)) {
      json.begin_array().cp437((*lines)[0]).cp437((*lines)[1]).end_array();
    } else {
      json.value(nullptr);
    }
    // The words are passed on for an abort alone; otherwise the empty optional keeps an empty
    // string from looking like a real text.
    const std::optional<std::string> abort_words =
        o.aborted() ? std::optional(r.abort_words) : std::nullopt;
    json.field_if("warnings", !o.line1.empty(), warning_count(o.line1))
        .field_if("abort", o.aborted(), o.abort_code)
        .field_cp437("abort_text", abort_words)
        .field("keep_alives", o.keep_alives)
        .field("entries", r.entries)
        .field_if("error", !o.ok(), r.failure)
        .field_if("server_end", !r.server_end.empty(), r.server_end);
    // The extra fields read variables that the request fills in, so they are written only after
    // full success.
    if (r.status == EXIT_DONE && r.json_extra) r.json_extra(json);
  });
}

void print_report(const ClientOptions& options, const Report& r) {
  const Outcome& o = r.outcome;
  const bool screen = !o.line1.empty();
  // Messages go to standard error in both output forms, --quiet included, which leaves standard
  // output to the JSON document when --json is given.
  if (!r.server_end.empty()) std::cerr << kProgram << visible_text(r.server_end) << "\n";
  if (!o.ok()) std::cerr << kProgram << visible_text(r.failure) << "\n";
  if (options.json) {
    report_json(r);
    return;
  }
  if (screen) std::cout << render_screen(o.line1, o.line2);
  // An abort gets a second screen after the status screen, if there was one: the abort's words,
  // the key prompt and the code.
  if (o.aborted()) {
    std::cout << render_screen(r.abort_words, r.press_key,
                               "abort code " + std::to_string(o.abort_code));
  }
  if (r.entries) std::cout << diary_count_line(*r.entries);
  if (r.status == EXIT_DONE) std::cout << r.text_extra;
}

// Runs one request on the connection, opened first when it is not yet: the
// progress text (which >= 0), the request itself, the acknowledgement of its
// final wait; then the connection's close, unless it stays open for more.
// json_extra and text_extra, when given, are read once the request is done.
template <class Request>
int run_request(const ClientOptions& options, Connection& connection, const char* command,
                int which, bool final_wait, PcFileUse file, Request request,
                std::optional<std::size_t>* entries = nullptr,
                std::function<void(JsonWriter&)> json_extra = nullptr,
                const std::string* text_extra = nullptr) {
  // The steps below run in a fixed order and share report.outcome: once one fails, the later
  // exchanges are skipped and its outcome is the one reported.
  Report report;
  report.command = command;
  connection.working_on(std::move(file));
  // In a session the connection may be open already from an earlier command; the default outcome
  // then counts as success.
  if (!connection.is_open()) report.outcome = connection.open();
  // A which of -1 skips the progress text. Merge passes 0, transmit 1 and receive 2.
  if (report.outcome.ok() && which >= 0) {
    std::string text;
    report.outcome = connection.session().progress_text(static_cast<std::uint8_t>(which), text);
    // The text is asked for even with --quiet or --json; these options suppress just the printing.
    if (report.outcome.ok() && !options.quiet && !options.json) {
      // Flushed so that the text is visible while the request is still running.
      std::cout << visible_cp437(text) << "\n" << std::flush;
    }
  }
  if (report.outcome.ok()) report.outcome = request(connection);
  // With SESSION_STORE_FAILED the server has finished its part and the failure is on our side, so
  // its final wait must still be acknowledged.
  const bool server_done = report.outcome.ok() || report.outcome.code == SESSION_STORE_FAILED;
  if (server_done && final_wait) {
    // A failed acknowledgement gives a warning and leaves the outcome, and so the exit status, as
    // it was.
    if (const int sent = connection.session().finish_request(); sent != 0) {
      // The request is done; the server only misses our acknowledgement.
      std::cerr << kProgram << "the server did not take the end of the request (link error " << sent
                << ")\n";
    }
  }
  // The abort's texts are copied into the report here, while the connection has not been closed
  // yet.
  if (report.outcome.aborted()) {
    report.abort_words = connection.abort_text(report.outcome.abort_code);
    report.press_key = connection.press_key();
  }
  connection.forward_server_console();
  connection.record(report.outcome);
  report.failure = connection.describe(report.outcome);
  if (!connection.stays_open()) report.server_end = connection.close(report.outcome);
  report.status = Connection::exit_status_of(report.outcome);
  // Read through the pointer only now, because the request lambda fills in the caller's optional
  // while it runs. This also has to come before the status can turn to EXIT_LINK_FAILED below: the
  // store has been updated by then, and its new count is still reported.
  if (report.status == EXIT_DONE && entries) report.entries = *entries;
  report.json_extra = std::move(json_extra);
  // Copied after the request for the same reason: a caller such as command_defaults builds the
  // text during it.
  if (text_extra) report.text_extra = *text_extra;
  // An unexplained end of the server turns success into a link failure, which also holds back
  // json_extra and text_extra. A request that already failed keeps its own status.
  if (report.status == EXIT_DONE && !report.server_end.empty()) report.status = EXIT_LINK_FAILED;
  print_report(options, report);
  return report.status;
}

// read and written tell what the request does to the PC's file, not to the diary store: transmit
// writes the file, receive reads it.
PcFileUse use_of(const ClientOptions& options, const std::string& pc_file, bool read,
                 bool written) {
  return {pc_file, read, written, options.sidekick};
}

}  // namespace

int command_diary_list(const ClientOptions& options) {
  int status = EXIT_DONE;
  // Listing changes nothing, so it takes no lock.
  const auto entries = load_entries(options, "diary", status);
  if (!entries) return status;
  // The country shapes the text form only; the JSON form does not depend on it.
  std::cout << (options.json ? render_diary_json(*entries)
                             : render_diary(*entries, options.country));
  return EXIT_DONE;
}

int command_diary_add(const ClientOptions& options, const std::string& date_text,
                      const std::string& time_text, const std::string& utf8,
                      std::optional<int> alarm) {
  // Every argument is parsed before the lock is taken, so bad input is refused without waiting for
  // another command or opening the store.
  std::string error;
  const auto date = parse_date(date_text, options.country, error);
  if (!date) return fail(options, "diary add", EXIT_BAD_INPUT, error);
  const auto time = parse_time(time_text, options.country, error);
  if (!time) return fail(options, "diary add", EXIT_BAD_INPUT, error);
  const auto text = parse_text(utf8, error);
  if (!text) return fail(options, "diary add", EXIT_BAD_INPUT, error);
  std::uint8_t alarm_byte = kNoAlarm;
  if (alarm) {
    const auto parsed = parse_alarm(*alarm, error);
    if (!parsed) return fail(options, "diary add", EXIT_BAD_INPUT, error);
    alarm_byte = *parsed;
  }
  int status = EXIT_DONE;
  FileLock lock;
  if (!lock_diary(options, "diary add", lock, status)) return status;
  auto entries = load_entries(options, "diary add", status);
  if (!entries) return status;
  const Entry entry{date->year,   date->month, date->day, time->hour,
                    time->minute, alarm_byte,  *text};
  // The scan must come after the lock and the load; otherwise another command could add an entry
  // for the same time between the check and the save.
  for (const Entry& e : *entries) {
    // A text diary takes one entry per time of a day; a second could not come back.
    if (same_key(e, entry)) {
      return fail(options, "diary add", EXIT_BAD_INPUT,
                  "the diary already has an entry at " + iso_date(entry) + " " +
                      format_time(entry) + " (remove it first)");
    }
  }
  // Compares the size the block would have with the new entry's head and text added. A block of
  // exactly kMaxBlockSize bytes is still accepted.
  if (block_size_of(*entries) + kEntryHeadSize + text->size() > kMaxBlockSize) {
    return fail(
        options, "diary add", EXIT_BAD_INPUT,
        "the diary is full: a block holds at most " + std::to_string(kMaxBlockSize) + " bytes");
  }
  // The index counts from 0 and the printed number from 1: an entry placed at index 0 of a diary
  // of 4 is reported as entry 1 of 5. That number is the one `diary remove` takes.
  const std::size_t index = insert_entry(*entries, entry);
  if ((status = save_entries(options, "diary add", *entries)) != EXIT_DONE) return status;
  if (options.json) {
    print_json("diary add", true, EXIT_DONE, [&](JsonWriter& json) {
      json.field("number", index + 1).field("entries", entries->size());
    });
  } else if (!options.quiet) {
    std::cout << "Added as entry " << index + 1 << " of " << entries->size() << ".\n";
  }
  return EXIT_DONE;
}

int command_diary_remove(const ClientOptions& options, int number) {
  int status = EXIT_DONE;
  FileLock lock;
  if (!lock_diary(options, "diary remove", lock, status)) return status;
  auto entries = load_entries(options, "diary remove", status);
  if (!entries) return status;
  // The test for less than 1 matters for 0, which would pass the size test and make the erase
  // below start before the first entry. An empty diary refuses every number.
  if (number < 1 || static_cast<std::size_t>(number) > entries->size()) {
    return fail(options, "diary remove", EXIT_BAD_INPUT,
                "there is no entry " + std::to_string(number) + " (the diary holds " +
                    std::to_string(entries->size()) + ")");
  }
  // Entry 3 is at index 2. The entries after it move up, so their numbers drop by one.
  entries->erase(entries->begin() + (number - 1));
  if ((status = save_entries(options, "diary remove", *entries)) != EXIT_DONE) return status;
  if (options.json) {
    print_json("diary remove", true, EXIT_DONE,
               [&](JsonWriter& json) { json.field("entries", entries->size()); });
  } else if (!options.quiet) {
    std::cout << "Removed entry " << number << "; " << entries->size() << " left.\n";
  }
  return EXIT_DONE;
}

int command_diary_clear(const ClientOptions& options) {
  const char* command = "diary clear";
  int status = EXIT_DONE;
  FileLock lock;
  if (!lock_diary(options, command, lock, status)) return status;
  // Uses check_store and not load_entries, because a damaged store would make load_entries fail
  // and could then never be cleared.
  const StoreCheck check = check_store(options.diary);
  // A store that cannot be read at all is left as it is, since no copy of it could be kept.
  if (!check.read) return fail(options, command, EXIT_BAD_INPUT, check.error);
  // A damaged store may still be someone's diary: it is kept, not dropped.
  std::string kept;
  if (check.fault) {
    std::string error;
    // The copy comes before the save that replaces the store. An empty name means that no copy was
    // made, and the command stops with the old store still in place.
    kept = keep_damaged_store(options.diary, error);
    if (kept.empty()) return fail(options, command, EXIT_BAD_INPUT, error);
  }
  if ((status = save_entries(options, command, {})) != EXIT_DONE) return status;
  if (options.json) {
    print_json(command, true, EXIT_DONE, [&](JsonWriter& json) {
      json.field("entries", 0).field_if("damaged_copy", !kept.empty(), kept);
    });
  } else if (!options.quiet) {
    // A name in kept implies a fault, so check.fault can be dereferenced here.
    if (!kept.empty()) {
      std::cout << "The damaged diary (" << check.fault->why << ") is kept as " << kept << ".\n";
    }
    std::cout << "The diary is empty now.\n";
  }
  return EXIT_DONE;
}

int command_diary_check(const ClientOptions& options) {
  const char* command = "diary check";
  const StoreCheck check = check_store(options.diary);
  if (!check.read) return fail(options, command, EXIT_BAD_INPUT, check.error);
  if (check.fault) {
    // The fault is reported here and not through fail_command, whose JSON has no place for the
    // entry and field where the damage was found.
    const BlockFault& f = *check.fault;
    std::cerr << kProgram << "the diary " << options.diary << " is damaged: " << f.why
              << "; `tallymate diary clear` starts an empty diary and keeps the damaged file "
                 "beside it\n";
    if (options.json) {
      print_json(command, false, EXIT_BAD_INPUT, [&](JsonWriter& json) {
        // An entry of 0 or an empty field name means that the fault names no such place.
        json.field_if("entry", f.entry != 0, f.entry)
            .field_if("field", !f.field.empty(), f.field)
            .field("error", f.why);
      });
    }
    return EXIT_BAD_INPUT;
  }
  if (options.json) {
    print_json(command, true, EXIT_DONE,
               [&](JsonWriter& json) { json.field("entries", check.entries); });
  } else if (!options.quiet) {
    // Zero takes the plural too: "0 entries", "1 entry", "2 entries".
    std::cout << "The diary is sound: " << check.entries
              << (check.entries == 1 ? " entry.\n" : " entries.\n");
  }
  return EXIT_DONE;
}

int command_menu(const ClientOptions& options, Connection& connection) {
  // Does not go through run_request: there is no single request to acknowledge and no status
  // screen. The ending must keep the same order, though: console output, record, describe, then
  // close.
  Outcome outcome = connection.is_open() ? Outcome{} : connection.open();
  if (outcome.ok()) outcome = connection.take_menu();
  std::vector<std::string> progress;
  // Collects the texts 0 to kLastProgressText, both included, and stops at the first failure. The
  // text of a failed call is pushed as well, but the command then returns before progress is used.
  for (std::uint8_t which = 0; outcome.ok() && which <= kLastProgressText; ++which) {
    std::string text;
    outcome = connection.session().progress_text(which, text);
    progress.push_back(text);
  }
  connection.forward_server_console();
  connection.record(outcome);
  const std::string failure = connection.describe(outcome);
  // A connection that stays open is not closed, so it has no server end to report.
  const std::string server_end = connection.stays_open() ? "" : connection.close(outcome);
  if (!outcome.ok()) {
    return fail(options, "menu", Connection::exit_status_of(outcome),
                failure + (server_end.empty() ? "" : "; " + server_end));
  }
  // The menu arrived, but the server's unexplained end still makes the command fail, and the menu
  // is not printed.
  if (!server_end.empty()) return fail(options, "menu", EXIT_LINK_FAILED, server_end);
  if (options.json) {
    JsonWriter json;
    json.begin_object();
    menu_json_fields(json, connection.menu(), progress);
    json.field("exit", EXIT_DONE).end_object();
    std::cout << json.text() << "\n";
  } else {
    std::cout << render_menu(connection.menu(), progress);
  }
  return EXIT_DONE;
}

int command_transmit(const ClientOptions& options, Connection& connection,
                     const std::string& pc_file) {
  std::string error;
  // The store is loaded before run_request can open a connection, so a bad diary is reported
  // without any link traffic. Transmitting leaves the store unchanged and needs no lock.
  const std::optional<Bytes> block = load_store(options.diary, error);
  if (!block) return fail(options, "transmit", EXIT_BAD_INPUT, error);
  return run_request(
      options, connection, "transmit", 1, true, use_of(options, pc_file, false, true),
      [&](Connection& c) { return c.session().transmit(file_kind(options), pc_file, *block); });
}

int command_receive(const ClientOptions& options, Connection& connection,
                    const std::string& pc_file) {
  // The store must be readable and sound before it is replaced.
  int status = EXIT_DONE;
  // Lives until the function returns and so covers the whole exchange, including the replacement
  // of the store inside the request lambda.
  FileLock lock;
  if (!lock_diary(options, "receive", lock, status)) return status;
  std::string error;
  if (!load_store(options.diary, error)) return fail(options, "receive", EXIT_BAD_INPUT, error);
  // Filled by take_block_into_store and read by run_request through the pointer passed last.
  std::optional<std::size_t> entries;
  return run_request(
      options, connection, "receive", 2, true, use_of(options, pc_file, true, false),
      [&](Connection& c) {
        return take_block_into_store(options, c.session().receive(file_kind(options), pc_file),
                                     entries);
      },
      &entries);
}

int command_merge(const ClientOptions& options, Connection& connection, const std::string& pc_file,
                  std::uint8_t destination) {
  // To the PC only, the store is only read.
  int status = EXIT_DONE;
  FileLock lock;
  // The destination is tested first, so a merge to the PC alone never waits for the lock, and its
  // FileLock stays unused.
  if (destination != MERGE_TO_PC && !lock_diary(options, "merge", lock, status)) return status;
  std::string error;
  // Loaded under the lock when the merge comes back to the handheld's diary: the block sent is
  // then still the current one when the merged block replaces it.
  const std::optional<Bytes> block = load_store(options.diary, error);
  if (!block) return fail(options, "merge", EXIT_BAD_INPUT, error);
  std::optional<std::size_t> entries;
  // The PC's file is read for every destination, and counts as written unless the merge goes to
  // the handheld alone.
  return run_request(
      options, connection, "merge", 0, true,
      use_of(options, pc_file, true, destination != MERGE_TO_HANDHELD),
      [&](Connection& c) {
        return take_block_into_store(
            options, c.session().merge(file_kind(options), destination, pc_file, *block), entries);
      },
      &entries);
}

int command_check(const ClientOptions& options, Connection& connection,
                  const std::string& pc_file) {
  // Built in advance, but printed only if the check succeeds and --json is not given.
  const std::string text = pc_file + " can be opened.\n";
  return run_request(
      options, connection, "check", -1, true, use_of(options, pc_file, true, false),
      [&](Connection& c) { return c.session().check_file(file_kind(options), pc_file); }, nullptr,
      nullptr, &text);
}

int command_defaults(const ClientOptions& options, Connection& connection) {
  // Both variables are declared outside the lambdas, which capture them by reference: the request
  // fills them, then run_request reads them for the report.
  Defaults defaults;
  std::string text;
  return run_request(
      options, connection, "defaults", -1, true, {},
      [&](Connection& c) {
        Outcome outcome = c.session().load_defaults(defaults);
        // Rendered inside the request because run_request copies the text right after it. After a
        // failed load the text is made too, but not printed.
        text = render_defaults(defaults);
        return outcome;
      },
      nullptr,
      [&](JsonWriter& json) {
        json.field_cp437("name", defaults.name).field_cp437("path", defaults.path);
      },
      &text);
}

std::optional<std::string> default_name_value(const std::string& utf8, std::string& error) {
  // The loop ends at the first bad character. For example, "PC2" passes, while "2PC" fails at
  // index 0, where a digit is not allowed. Bytes outside ASCII match no range, so in an accepted
  // name bytes and characters are the same count.
  bool sound = !utf8.empty() && utf8.size() <= kMaxDefaultName;
  for (std::size_t i = 0; sound && i < utf8.size(); ++i) {
    const char c = utf8[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    sound = letter || (i > 0 && c >= '0' && c <= '9');
  }
  if (!sound) {
    error = "a handheld name is 1 to " + std::to_string(kMaxDefaultName) +
            " letters and digits, starting with a letter";
    return std::nullopt;
  }
  return utf8;
}

std::optional<std::string> default_path_value(const std::string& utf8, std::string& error) {
  // Converted first, so that the limit below counts characters of code page 437, one byte each: an
  // é takes two bytes in UTF-8 but one here.
  std::optional<std::string> cp437 = utf8_to_cp437(utf8);
  if (!cp437) {
    error = "the path holds a character that code page 437 lacks";
    return std::nullopt;
  }
  // Leading blanks are dropped when the path is read back; control characters
  // would break the defaults file's lines.
  if (cp437->empty() || static_cast<unsigned char>(cp437->front()) <= ' ') {
    error = "a PC path must not be empty or start with a blank";
    return std::nullopt;
  }
  if (cp437->size() > kMaxDefaultPath) {
    error = "a PC path is at most " + std::to_string(kMaxDefaultPath) + " characters long";
    return std::nullopt;
  }
  // Spaces inside the path are allowed; the bytes refused are those below 0x20 and 0x7F.
  for (char c : *cp437) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
      error = "the path holds a control character";
      return std::nullopt;
    }
  }
  return cp437;
}

int command_set_name(const ClientOptions& options, Connection& connection,
                     const std::string& name) {
  std::string error;
  // Checked before run_request, so a bad name never opens the connection.
  const auto value = default_name_value(name, error);
  if (!value) return fail(options, "set-name", EXIT_BAD_INPUT, error);
  return run_request(options, connection, "set-name", -1, true, {}, [&](Connection& c) {
    // The menu block is fetched just for the text to print; with --quiet or --json that exchange
    // is left out. If fetching fails, the lambda returns that outcome and nothing is saved.
    if (!options.quiet && !options.json) {
      // The server's own word for it, from its menu block.
      if (const Outcome taken = c.take_menu(); !taken.ok()) return taken;
      std::cout << visible_cp437(c.menu().texts[TEXT_SAVING]) << "\n" << std::flush;
    }
    return c.session().save_default(REQ_SAVE_DEFAULT_NAME, *value);
  });
}

int command_set_path(const ClientOptions& options, Connection& connection,
                     const std::string& path) {
  std::string error;
  // The value is in code page 437 from here on, and it is sent in that form, not as the UTF-8 that
  // was typed.
  const auto value = default_path_value(path, error);
  if (!value) return fail(options, "set-path", EXIT_BAD_INPUT, error);
  return run_request(options, connection, "set-path", -1, true, {}, [&](Connection& c) {
    // As for the name, a failure to get the menu ends the request before the path is saved.
    if (!options.quiet && !options.json) {
      // The server's own word for it, from its menu block.
      if (const Outcome taken = c.take_menu(); !taken.ok()) return taken;
      std::cout << visible_cp437(c.menu().texts[TEXT_SAVING]) << "\n" << std::flush;
    }
    return c.session().save_default(REQ_SAVE_DEFAULT_PATH, *value);
  });
}

// Stands outside the unnamed namespace, so other source files can report a failure in the same
// form. --quiet does not silence it.
int fail_command(const ClientOptions& options, const char* command, int status,
                 const std::string& why) {
  // visible_text is applied for standard error alone; the JSON document gets the message as it was
  // passed in.
  std::cerr << kProgram << visible_text(why) << "\n";
  if (options.json) {
    print_json(command, false, status, [&](JsonWriter& json) { json.field("error", why); });
  }
  return status;
}

}  // namespace kesto::tallymate
