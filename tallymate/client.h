// What every tallymate command shares: its options, its exit statuses, and
// the connection to a server (a link of KSLINK or --link, or a server of its
// own started with --spawn), with the handshake and the menu block done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/link.h"
#include "platform/platform.h"
#include "tallymate/menu.h"
#include "tallymate/session.h"

namespace kesto::tallymate {

enum ExitStatus {
  EXIT_DONE = 0,
  EXIT_REFUSED = 1,      // the server refused or aborted the request
  EXIT_BAD_INPUT = 2,    // bad usage or bad input (the diary, a date, a text, ...)
  EXIT_LINK_FAILED = 3,  // the link failed or timed out
};

inline constexpr int kDefaultTimeoutSeconds = 30;

struct ClientOptions {
  std::string link;  // a KSLINK value; "" for KSLINK itself or the default
  bool spawn = false;
  std::string pc_dir = ".";
  std::uint8_t language = 0;  // 0 English, 1 French, 2 German
  int timeout_seconds = kDefaultTimeoutSeconds;
  std::string diary;  // the store file
  bool sidekick = false;
  bool json = false;
  bool quiet = false;
  bool progress_bar = false;  // draw one on standard error during block transfers
  CountrySettings country;
};

// The language a KSLANG value selects, read as the server reads it: francais,
// french, français (also with a code page 437 Ç or ç as fifth character) give
// 1, deutsch and german 2, anything else and no value 0.
std::uint8_t language_from_kslang(const char* value);
// english, french, german (any case) or 0, 1, 2; nullopt for anything else.
std::optional<std::uint8_t> language_from_name(const std::string& name);

class Connection {
 public:
  explicit Connection(const ClientOptions& options) : options_(options) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the link, plays the handshake and takes the menu block. On
  // failure the outcome says why (see describe()).
  Outcome open();
  Session& session() { return *session_; }
  const MenuBlock& menu() const { return menu_; }
  // The menu block's words for an abort code, and its key prompt ("" before
  // the menu block has arrived).
  std::string abort_text(std::int16_t code) const;
  std::string press_key() const;

  // Closes the link. For a spawned server, waits for its end and returns a
  // sentence when that end is not what last explains ("" otherwise).
  std::string close(const Outcome& last);

  // A sentence for a failed outcome: the abort's words and code, or what
  // happened to the link.
  std::string describe(const Outcome& outcome) const;
  // The exit status of an outcome.
  static int exit_status_of(const Outcome& outcome);

 private:
  const ClientOptions& options_;
  std::unique_ptr<StreamLink> link_;
  std::unique_ptr<Session> session_;
  MenuBlock menu_;
  bool have_menu_ = false;
  pid_t server_pid_ = -1;
  std::string open_error_;
};

// Takes the block that outcome brought (RECEIVE, MERGE to the handheld) into
// the store, and sets entries to its count. A damaged block, or a store that
// cannot be written, turns the outcome into a failure and leaves the store
// as it was.
Outcome take_block_into_store(const ClientOptions& options, Outcome outcome,
                              std::optional<std::size_t>& entries);

// Draws a progress bar of block transfers on standard error.
BlockProgress progress_bar();

}  // namespace kesto::tallymate
