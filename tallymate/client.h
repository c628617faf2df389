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

#include "link/language.h"  // language_from_kslang, read as the server reads it
#include "link/link.h"
#include "platform/platform.h"
#include "tallymate/file_abort.h"
#include "tallymate/menu.h"
#include "tallymate/session.h"
#include "tallymate/spawn.h"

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

// One link session with a server: opened once, then any number of requests,
// then closed. A command opens one for itself; `tallymate session` keeps one
// open for all of its commands (stay_open).
class Connection {
 public:
  explicit Connection(const ClientOptions& options) : options_(options) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the link and plays the handshake. On failure the outcome says
  // why (see describe()). On a line that can outlive a server's session (a
  // terminal: a serial line), a missing ready packet is looked into: a
  // server that sent it before the line was open still takes the language
  // byte, and a server already past its handshake answers a request
  // instead; the outcome is then SESSION_PAST_HANDSHAKE. The menu block is
  // not asked for here: take_menu() asks for it where it is shown.
  Outcome open();
  // open() has succeeded and the link has not been closed since.
  bool is_open() const { return opened_ && link_ != nullptr; }
  ClientSession& session() { return *session_; }
  // The server's menu block (REQ_MENU_TEXTS), asked for once a session and
  // kept. REQUIRES: is_open(). A block that cannot be taken apart gives
  // SESSION_SEQUENCE_BROKEN with the reason.
  Outcome take_menu();
  // REQUIRES: take_menu() has succeeded.
  const MenuBlock& menu() const { return menu_; }
  // The menu block's words for an abort code, and its key prompt: from the
  // server's block when the session took it, else from the block every
  // server sends (standard_menu_block), so that showing an abort needs no
  // request. "" before the handshake is done, and when taking the block
  // failed.
  std::string abort_text(std::int16_t code) const;
  std::string press_key() const;

  // Kept open after each request for the next one, until the owner closes
  // it (a session of several commands); else each request's command closes it.
  void stay_open() { stays_open_ = true; }
  bool stays_open() const { return stays_open_; }

  // The PC file of the request under way: describe() names it, and the
  // cause where it can be known, when the server aborts on it.
  void working_on(PcFileUse use) { file_ = std::move(use); }
  // What a spawned server printed since the last call goes to our standard
  // error; its last line is what describe() quotes for a file abort.
  void forward_server_console();

  // The outcome of the last request, which close() takes to explain how a
  // spawned server ended.
  void record(const Outcome& last) { last_ = last; }
  const Outcome& last() const { return last_; }

  // Closes the link. For a spawned server, waits for its end and returns a
  // sentence when that end is not what last explains ("" otherwise).
  std::string close(const Outcome& last);

  // A sentence for a failed outcome: the abort's words and code (for a file
  // abort, the file and why), or what happened to the link.
  std::string describe(const Outcome& outcome) const;
  // The exit status of an outcome.
  static int exit_status_of(const Outcome& outcome);

 private:
  void open_named_link();
  Outcome handshake();
  Outcome handshake_after_silence();
  std::string address() const;  // the link's address as the user named it, "" for the default
  std::string past_handshake_advice() const;
  // The block the abort words come from; nullptr for none.
  const MenuBlock* words_block() const;

  const ClientOptions& options_;
  std::unique_ptr<StreamLink> link_;
  std::unique_ptr<ClientSession> session_;
  MenuBlock menu_;
  bool opened_ = false;  // the handshake is done
  enum class MenuState { not_asked, taken, failed } menu_state_ = MenuState::not_asked;
  bool stays_open_ = false;
  pid_t server_pid_ = -1;
  std::string server_directory_;  // of a spawned server, absolute
  ServerConsole console_;
  std::string console_line_;
  PcFileUse file_;
  Outcome last_;
  std::string open_error_;
  bool no_server_ = false;  // open_error_ says that nobody listens, and what to do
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
