#include "tallymate/client.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "entry/entry_value.h"
#include "platform/cp437.h"
#include "tallymate/spawn.h"
#include "tallymate/store.h"

namespace kesto::tallymate {
namespace {

constexpr int kMillisecondsPerSecond = 1000;
constexpr int kBarWidth = 30;
// How long each look into a silent line waits for the server's answer: on
// any line a server answers within milliseconds.
constexpr int kProbeSeconds = 2;

void interrupt_only(int) {}

// Opening a link may wait on the network (a TCP connect to a host that does
// not answer). A timer interrupts such a wait after the time limit, and
// then every second, so that the link layer's own patience ends it.
std::unique_ptr<StreamLink> open_link_within(const char* address, int seconds) {
  struct sigaction action {};
  action.sa_handler = interrupt_only;  // no SA_RESTART: the blocked call fails with EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGALRM, &action, &previous);
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  timer.it_interval.tv_sec = 1;
  setitimer(ITIMER_REAL, &timer, nullptr);
  std::unique_ptr<StreamLink> link = open_link(address, LinkSide::handheld);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  return link;
}

}  // namespace

Connection::~Connection() {
  if (link_ || server_pid_ > 0) close(Outcome{});
}

Outcome Connection::open() {
  if (options_.spawn) {
    const std::string binary = find_server_binary();
    if (binary.empty()) {
      open_error_ = "no kesto beside tallymate or on PATH";
      return failure_of_code(LINK_OPEN_FAILED);
    }
    SpawnedServer server = spawn_server(binary, options_.pc_dir, open_error_);
    if (server.pid < 0) return failure_of_code(LINK_OPEN_FAILED);
    server_pid_ = server.pid;
    link_ = std::move(server.link);
    console_ = ServerConsole(server.console_fd);
    std::error_code ec;
    server_directory_ = std::filesystem::absolute(options_.pc_dir, ec).lexically_normal();
    if (server_directory_.size() > 1 && server_directory_.back() == '/')
      server_directory_.pop_back();
  } else {
    open_named_link();
  }
  // Every wait is bounded, for a packet and for room to send one: a server
  // that stops reading must not hold us either.
  link_->set_receive_timeout(options_.timeout_seconds * kMillisecondsPerSecond);
  link_->set_send_timeout(options_.timeout_seconds * kMillisecondsPerSecond);
  session_ = std::make_unique<ClientSession>(*link_);
  if (options_.progress_bar) session_->on_progress(progress_bar());
  const Outcome outcome = handshake();
  opened_ = outcome.ok();
  return outcome;
}

Outcome Connection::take_menu() {
  if (menu_state_ == MenuState::taken) return {};
  menu_state_ = MenuState::failed;
  Bytes block;
  Outcome outcome = session_->menu_texts(block);
  if (!outcome.ok()) return outcome;
  std::string why;
  std::optional<MenuBlock> menu = parse_menu_block(block, why);
  if (!menu) {
    outcome.code = SESSION_SEQUENCE_BROKEN;
    outcome.broken = why;
    return outcome;
  }
  menu_ = std::move(*menu);
  menu_state_ = MenuState::taken;
  return {};
}

std::string Connection::address() const {
  if (!options_.link.empty()) return options_.link;
  const char* kslink = std::getenv("KSLINK");
  return kslink ? kslink : "";
}

void Connection::open_named_link() {
  const std::string named = address();
  link_ = open_link_within(named.empty() ? nullptr : named.c_str(), options_.timeout_seconds);
  if (link_->nobody_listening()) {
    // The first thing a newcomer meets: say what to do.
    no_server_ = true;
    open_error_ = named.empty() ? "no server at " + default_link_address() +
                                      ": start one with `kesto`, `systemctl --user start "
                                      "kesto.socket`, or use `--spawn`"
                                : "no server at " + named + ": start one with `KSLINK=" + named +
                                      " kesto`, or use `--spawn`";
    return;
  }
  open_error_ =
      "the link " + (named.empty() ? std::string("the default") : named) + " could not be opened";
  // The link layer words its reason for the server's KSLINK; the link's
  // value is named already.
  std::string_view why = link_->open_problem();
  const std::string prefix = "KSLINK=" + named + ": ";
  if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
  if (!why.empty()) open_error_ += std::string(": ") + std::string(why);
}

Outcome Connection::handshake() {
  const Outcome ready = session_->await_ready();
  if (ready.code == LINK_IO_ERROR && link_->terminal()) return handshake_after_silence();
  return ready.ok() ? session_->send_language(options_.language) : ready;
}

// No ready packet within --timeout on a line that outlives a server's
// session. Either the server sent it before the line was open here, and
// waits for the language byte; or it is past its handshake, in an earlier
// session that it did not see end, and drops the language byte as no
// request but answers a progress text request. Neither packet harms a
// server in either state: a progress text request changes nothing.
Outcome Connection::handshake_after_silence() {
  const int wait_ms = std::min(options_.timeout_seconds, kProbeSeconds) * kMillisecondsPerSecond;
  link_->set_receive_timeout(wait_ms);
  Outcome outcome = session_->send_language(options_.language);
  if (outcome.code == LINK_IO_ERROR) {
    std::string text;
    if (session_->progress_text(0, text).ok()) outcome = failure_of_code(SESSION_PAST_HANDSHAKE);
  }
  link_->set_receive_timeout(options_.timeout_seconds * kMillisecondsPerSecond);
  return outcome;
}

std::string Connection::past_handshake_advice() const {
  const std::string where = address();
  std::string advice = "start a fresh server (end this one and run `kesto` again";
  // kesto-serial@NAME.service serves /dev/NAME.
  std::string device = where.starts_with("serial:/dev/") ? where.substr(12) : "";
  device = device.substr(0, device.find('@'));
  if (!device.empty() && device.find('/') == std::string::npos) {
    advice += ", or `systemctl --user restart kesto-serial@" + device + ".service`";
  }
  return advice + "); `tallymate session` runs several requests in one link session";
}

void Connection::forward_server_console() {
  console_line_ = console_.forward();
}

std::string Connection::close(const Outcome& last) {
  if (link_) link_->close();
  link_.reset();
  if (server_pid_ <= 0) return "";
  const pid_t pid = server_pid_;
  server_pid_ = -1;
  const ServerEnd end = wait_for_server(pid, options_.timeout_seconds * kMillisecondsPerSecond);
  // What it printed at its end, such as why it failed.
  console_.forward();
  // After a request the server ends with 0 when the link ends, and with 1
  // after it aborted the link. Any other end is the server's own failure.
  if (last.ok() || last.code == SESSION_STORE_FAILED) return unexplained_end(end, 0, pid);
  if (last.aborted()) return unexplained_end(end, 1, pid);
  if (end.signal != 0 || end.killed_by_us) return unexplained_end(end, 0, pid);
  // After a timeout the server was alive but silent; it ends once we close.
  if (last.code == LINK_IO_ERROR) return "";
  if (end.exited) {
    return "the server (kesto, process " + std::to_string(pid) + ") ended with status " +
           std::to_string(end.status) + " during the request";
  }
  return "";
}

std::string Connection::describe(const Outcome& o) const {
  switch (o.code) {
    case 0:
      return "done";
    case LINK_ABORTED: {
      const std::string words = words_block()
                                    ? cp437_to_utf8(abort_words(*words_block(), o.abort_code))
                                    : std::string("aborted");
      const std::string file =
          explain_file_abort(o.abort_code, file_, server_directory_, console_line_);
      return "the server aborted the request: " + words + " (abort code " +
             std::to_string(o.abort_code) + ")" + (file.empty() ? "" : ": " + file);
    }
    case LINK_ENDED:
      return "the server closed the link (link error -66)";
    case LINK_OPEN_FAILED:
      return no_server_ ? open_error_ : open_error_ + " (link error -65)";
    case SESSION_PAST_HANDSHAKE:
      return "the server on " + address() +
             " sent no ready packet: it is past its handshake, still in an earlier link session "
             "that it did not see end (it answers requests); " +
             past_handshake_advice();
    case LINK_IO_ERROR:
      return "no answer from the server within " + std::to_string(options_.timeout_seconds) +
             " s, or an input/output error on the link (link error -64)";
    case LINK_DAMAGED_FRAME:
      return "a damaged frame arrived from the server (link error -63)";
    case SESSION_SEQUENCE_BROKEN:
      return "the server's packets broke the sequence: " + o.broken;
    case SESSION_STORE_FAILED:
      return "the request was done but its diary could not be kept: " + o.broken;
    default:
      return "the link failed (link error " + std::to_string(o.code) + ")";
  }
}

const MenuBlock* Connection::words_block() const {
  if (!opened_) return nullptr;
  switch (menu_state_) {
    case MenuState::taken:
      return &menu_;
    case MenuState::not_asked:
      return &standard_menu_block();
    case MenuState::failed:
      break;
  }
  return nullptr;
}

std::string Connection::abort_text(std::int16_t code) const {
  return words_block() ? abort_words(*words_block(), code) : std::string();
}

std::string Connection::press_key() const {
  return words_block() ? words_block()->texts[TEXT_PRESS_KEY] : std::string();
}

int Connection::exit_status_of(const Outcome& o) {
  if (o.ok()) return EXIT_DONE;
  if (o.aborted()) return EXIT_REFUSED;
  if (o.code == SESSION_STORE_FAILED) return EXIT_BAD_INPUT;
  return EXIT_LINK_FAILED;
}

// Takes a block from the server into the store; a damaged one is refused.
Outcome take_block_into_store(const ClientOptions& options, Outcome outcome,
                              std::optional<std::size_t>& entries) {
  if (!outcome.ok() || !outcome.block) return outcome;
  std::string why;
  const std::optional<std::vector<Entry>> got = entries_of_block(*outcome.block, why);
  if (!got) {
    outcome.code = SESSION_SEQUENCE_BROKEN;
    outcome.broken = "the block from the server is damaged (" + why + ")";
    return outcome;
  }
  const std::string error = save_store(options.diary, *outcome.block);
  if (!error.empty()) {
    outcome.code = SESSION_STORE_FAILED;
    outcome.broken = error;
    return outcome;
  }
  entries = got->size();
  return outcome;
}

BlockProgress progress_bar() {
  return [](std::size_t done, std::size_t total) {
    const std::size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    std::string bar(filled, '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu bytes", bar.c_str(), done, total);
    if (done >= total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

}  // namespace kesto::tallymate
