/*
 * Runs a session of menus over one connection to the server. run_interactive opens the connection,
 * takes the menu block, hands control to Menus and closes the connection with the last outcome.
 * Inside Menus, each request goes to the server only after its questions are answered, and its
 * outcome passes through conclude, which shows it and decides whether the session goes on. The
 * exit status is gathered along the way and can still turn into a link failure at the close.
 */
#include "tallymate/interactive.h"

#include <iostream>

#include "link/protocol.h"
#include "platform/terminal_text.h"
#include "tallymate/commands.h"
#include "tallymate/render.h"
#include "tallymate/store.h"

namespace kesto::tallymate {
namespace {

// Both codes are negative because choose returns them in place of an item's index, which counts
// from 0; callers test for < 0 first and then tell the two apart.
constexpr int kEndOfInput = -1;
constexpr int kBack = -2;
constexpr int kEscape = 27;

// The methods that return bool say whether the session goes on: true leads back to the main menu,
// false makes run return status_. options_, keys_ and c_ are references, so what they refer to
// must outlive this object.
class Menus {
 public:
  Menus(const ClientOptions& options, KeyInput& keys, Connection& connection)
      : options_(options), keys_(keys), c_(connection) {}

  int run();
  // The outcome of the last request: it explains how a spawned server ends.
  const Outcome& last() const { return last_; }

 private:
  int choose(MenuGroup group);
  std::optional<std::string> ask(const std::string& prompt,
                                 const std::optional<std::string>& offer);
  void wait_for_key();
  // Shows the outcome of a request; false when the session cannot go on.
  bool conclude(const Outcome& outcome, bool final_wait);
  bool transfer(std::size_t item);
  bool defaults();
  bool load_saved();

  const std::string& item(MenuGroup group, std::size_t i) const {
    return c_.menu().groups[group][i];
  }

  const ClientOptions& options_;
  KeyInput& keys_;
  Connection& c_;
  // Our copy of the server's defaults, offered as answers in ask. It changes only after a load or
  // a save that succeeded, so it does not run ahead of the server.
  Defaults saved_;
  // Set by conclude and not reset by a later success: a diary that could not be stored still shows
  // in the exit status after QUIT.
  int status_ = EXIT_DONE;
  Outcome last_;
};

// Gives the index of the chosen item, counted from 0, or kBack or kEndOfInput. Other keys repeat
// the prompt but not the list.
int Menus::choose(MenuGroup group) {
  const std::vector<std::string>& items = c_.menu().groups[group];
  std::cout << "\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::cout << "  " << i + 1 << " " << visible_cp437(items[i]) << "\n";
  }
  for (;;) {
    std::cout << "> " << std::flush;
    const int key = keys_.key();
    // The end of the input is negative and no character, so it is not echoed.
    if (keys_.terminal() && key >= 0) std::cout << static_cast<char>(key) << "\n";
    if (key == kEndOfInput) return kEndOfInput;
    if (key == kEscape) return kBack;
    // With three items '1' to '3' are taken, and '2' gives index 1. Digits are tried before first
    // letters.
    if (key >= '1' && key < '1' + static_cast<int>(items.size())) return key - '1';
    const auto upper = [](int k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; };
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The cast keeps a code page 437 letter above 0x7F from turning negative where char is
      // signed. If two items share a first letter, the earlier one wins.
      if (!items[i].empty() && upper(key) == upper(static_cast<unsigned char>(items[i][0]))) {
        return static_cast<int>(i);
      }
    }
    std::cout << "Press 1 to " << items.size() << " or an item's first letter.\n";
  }
}

// nullopt means the end of the input. An empty line takes the offer; without an offer it comes
// back as an empty string, which the caller has to handle.
std::optional<std::string> Menus::ask(const std::string& prompt,
                                      const std::optional<std::string>& offer) {
  std::cout << prompt;
  if (offer && !offer->empty()) std::cout << " [" << visible_cp437(*offer) << "]";
  std::cout << ": " << std::flush;
  std::optional<std::string> answer = keys_.line();
  if (!answer) return std::nullopt;
  if (answer->empty() && offer) return *offer;
  return answer;
}

void Menus::wait_for_key() {
  keys_.key();
}

bool Menus::conclude(const Outcome& outcome, bool final_wait) {
  // Kept before any return, since run_interactive closes the connection with this outcome.
  last_ = outcome;
  c_.forward_server_console();
  if (outcome.aborted()) {
    std::cerr << "tallymate: " << visible_text(c_.describe(outcome)) << "\n";
    std::cout << render_screen(c_.abort_text(outcome.abort_code), c_.press_key(),
                               "abort code " + std::to_string(outcome.abort_code));
    wait_for_key();
    status_ = EXIT_REFUSED;
    return false;
  }
  if (outcome.code == SESSION_STORE_FAILED) {
    // The server is done; only our copy of the diary is missing.
    std::cerr << "tallymate: " << visible_text(c_.describe(outcome)) << "\n";
    // No return here: the request must still be finished with the server below, and the session
    // goes on.
    status_ = EXIT_BAD_INPUT;
  } else if (!outcome.ok()) {
    std::cerr << "tallymate: " << visible_text(c_.describe(outcome)) << "\n";
    status_ = EXIT_LINK_FAILED;
    return false;
  }
  if (!outcome.line1.empty()) {
    std::cout << render_screen(outcome.line1, outcome.line2);
    wait_for_key();
  }
  if (final_wait && c_.session().finish_request() != 0) {
    std::cerr << "tallymate: the server did not take the end of the request\n";
    status_ = EXIT_LINK_FAILED;
    return false;
  }
  return true;
}

bool Menus::load_saved() {
  // These requests use no PC file, so the one of an earlier transfer is cleared.
  c_.working_on({});
  Defaults defaults;
  const Outcome outcome = c_.session().load_defaults(defaults);
  if (outcome.ok()) saved_ = defaults;
  return conclude(outcome, true);
}

// MERGE, TRANSMIT or RECEIVE: the follow-up choices, the PC file, the request.
bool Menus::transfer(std::size_t main_item) {
  // Asked for only with MERGE. For the other items the value stays as it is and is not used.
  int destination = MERGE_TO_HANDHELD;
  if (main_item == MAIN_MERGE && (destination = choose(GROUP_DESTINATION)) < 0) {
    return destination == kBack;
  }
  const int kind = choose(GROUP_FILE_KIND);
  // Escape returns true and leads to the main menu; the end of the input returns false and ends
  // the session.
  if (kind < 0) return kind == kBack;
  const std::optional<std::string> file = ask("PC file", saved_.path);
  if (!file) return false;
  if (file->empty()) return true;
  std::string error;
  // RECEIVE and MERGE but to the PC change the store: its lock from this read on.
  FileLock lock;
  if (main_item != MAIN_TRANSMIT && !(main_item == MAIN_MERGE && destination == MERGE_TO_PC)) {
    error = lock_store(options_.diary, options_.timeout_seconds, options_.quiet, lock);
  }
  // The store is not read when the lock failed. RECEIVE does not send this block, but reading it
  // stops the request early if the store cannot be loaded.
  const std::optional<Bytes> block =
      error.empty() ? load_store(options_.diary, error) : std::optional<Bytes>();
  if (!block) {
    std::cerr << "tallymate: " << visible_text(error) << "\n";
    return true;
  }
  const std::uint8_t which = main_item == MAIN_MERGE ? 0 : main_item == MAIN_TRANSMIT ? 1 : 2;
  std::string text;
  Outcome outcome = c_.session().progress_text(which, text);
  if (!outcome.ok()) return conclude(outcome, false);
  std::cout << visible_cp437(text) << "\n" << std::flush;
  const auto k = static_cast<std::uint8_t>(kind);
  // A MERGE to the handheld only reads the PC file; to the PC or to both it also writes it.
  const bool writes =
      main_item == MAIN_TRANSMIT || (main_item == MAIN_MERGE && destination != MERGE_TO_HANDHELD);
  c_.working_on({*file, main_item != MAIN_TRANSMIT, writes, k != FILE_KIND_TEXT});
  std::optional<std::size_t> entries;
  if (main_item == MAIN_TRANSMIT) {
    outcome = c_.session().transmit(k, *file, *block);
  } else if (main_item == MAIN_RECEIVE) {
    outcome = take_block_into_store(options_, c_.session().receive(k, *file), entries);
  } else {
    outcome = take_block_into_store(
        options_, c_.session().merge(k, static_cast<std::uint8_t>(destination), *file, *block),
        entries);
  }
  const bool go_on = conclude(outcome, true);
  if (entries && outcome.ok()) std::cout << diary_count_line(*entries);
  return go_on;
}

// DEFAULTS: which default, then CURRENT (type a new one and save it) or SAVED
// (show the one the server keeps).
bool Menus::defaults() {
  const int which = choose(GROUP_DEFAULT);
  if (which < 0) return which == kBack;
  const int choice = choose(GROUP_NAME_CHOICE);
  if (choice < 0) return choice == kBack;
  const bool name = which == 0;
  // Index 1 is SAVED, which asks the server again instead of trusting saved_.
  if (choice == 1) {
    if (!load_saved()) return false;
    const std::optional<std::string>& value = name ? saved_.name : saved_.path;
    std::cout << visible_cp437(item(GROUP_DEFAULT, static_cast<std::size_t>(which))) << ": "
              << (value ? visible_cp437(*value) : std::string("(none saved)")) << "\n";
    wait_for_key();
    return true;
  }
  const std::optional<std::string> typed =
      ask(name ? "Handheld name" : "PC path", name ? saved_.name : saved_.path);
  if (!typed) return false;
  std::string error;
  const std::optional<std::string> value =
      name ? default_name_value(*typed, error) : default_path_value(*typed, error);
  // A refused value costs no request, so the session goes on.
  if (!value) {
    std::cout << error << "\n";
    return true;
  }
  std::cout << visible_cp437(c_.menu().texts[TEXT_SAVING]) << "\n" << std::flush;
  c_.working_on({});
  const Outcome outcome =
      c_.session().save_default(name ? REQ_SAVE_DEFAULT_NAME : REQ_SAVE_DEFAULT_PATH, *value);
  // Both arms are lvalues of the same type, so the assignment reaches the member chosen. The next
  // prompt then offers the new value.
  if (outcome.ok()) (name ? saved_.name : saved_.path) = *value;
  return conclude(outcome, true);
}

int Menus::run() {
  // Loaded before the first menu, so that the prompts have defaults to offer.
  if (!load_saved()) return status_;
  for (;;) {
    const int chosen = choose(GROUP_MAIN);
    if (chosen == kBack) continue;
    if (chosen == kEndOfInput || chosen == MAIN_QUIT) return status_;
    const auto item = static_cast<std::size_t>(chosen);
    const bool go_on = item == MAIN_DEFAULTS ? defaults() : transfer(item);
    if (!go_on) return status_;
  }
}

}  // namespace

int run_interactive(const ClientOptions& options, KeyInput& keys) {
  Connection connection(options);
  Outcome opened = connection.open();
  // The menu must be there before Menus exists, since choose reads its items from the connection.
  // opened holds the first step that failed.
  if (opened.ok()) opened = connection.take_menu();
  if (!opened.ok()) {
    std::cerr << "tallymate: " << visible_text(connection.describe(opened)) << "\n";
    const std::string end = connection.close(opened);
    if (!end.empty()) std::cerr << "tallymate: " << visible_text(end) << "\n";
    return Connection::exit_status_of(opened);
  }
  Menus menus(options, keys, connection);
  int status = menus.run();
  // The end of the session: after QUIT, or after whatever ended it.
  const std::string end = connection.close(menus.last());
  if (!end.empty()) {
    std::cerr << "tallymate: " << visible_text(end) << "\n";
    // Trouble at the close does not replace the status of an earlier failure.
    if (status == EXIT_DONE) status = EXIT_LINK_FAILED;
  }
  return status;
}

}  // namespace kesto::tallymate
