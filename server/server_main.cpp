#include "server/server_main.h"

#include <cstring>

#include "link/ending_signals.h"
#include "link/language.h"
#include "platform/ascii.h"
#include "requests/defaults.h"
#include "requests/screen_texts.h"
#include "requests/transfer_requests.h"
#include "server/server_main_internal.h"
#include "session/handheld_link.h"
#include "session/kssync.h"

namespace kesto {
namespace {

// Start-up: the language of KSLANG and its texts, the critical-error handler
// and the country settings. Returns false when the server cannot run (its
// reason has been printed).
bool start_up(Session& session) {
  const std::optional<std::string> kslang = session.platform.get_env("KSLANG");
  session.texts.language =
      language_from_kslang(kslang ? std::optional<std::string_view>(*kslang) : std::nullopt);
  if (!use_text_set(session.texts).ok()) return false;
  if (!session.platform.install_critical_error_handler()) {
    if (load_error_texts(session.texts).ok()) {
      session.platform.write_stdout(session.texts.error_texts[ERR_CRITICAL_HANDLER]);
    }
    return false;
  }
  session.country = session.platform.read_country();
  return true;
}

// The language handshake. The handheld's byte replaces the language of
// KSLANG unchecked; an empty packet leaves it as it was.
Status language_handshake(Session& session) {
  if (Status s = send_empty_packet(session); !s.ok()) return s;
  std::uint8_t language = session.texts.language;
  int n = 0;
  if (Status s = link_receive(session, &language, 1, n); !s.ok()) return s;
  if (n == 1) session.texts.language = language;
  if (Status s = use_text_set(session.texts); !s.ok()) return s;
  return send_empty_packet(session);
}

// Takes requests until one fails or the link ends; returns why.
Status request_loop(Session& session) {
  std::uint8_t request[kRequestBufferSize];
  for (;;) {
    // A log left open by the last request is closed rather than forgotten.
    session.log.close();
    session.log.reset_counts();
    int n = 0;
    if (Status s = link_receive_at_rest(session, request, kLongestRequest, n); !s.ok()) return s;
    if (Status s = dispatch_request(session, request, n); !s.ok()) return s;
  }
}

// Error text 5 with the code in place of its "%d".
std::string link_error_message(const char* text, int code) {
  std::string message(text);
  const std::size_t field = message.find("%d");
  if (field != std::string::npos) message.replace(field, 2, std::to_string(code));
  return message;
}

}  // namespace

Status dispatch_request(Session& session, std::uint8_t* request, int n) {
  if (n <= 0 || request[0] < kFirstRequest || request[0] > kLastRequest) return Status{};
  // A request shorter than its fields reads no byte that was not received:
  // missing bytes count as 0 and a missing name as empty.
  const auto field = [&](int i) -> std::uint8_t { return i < n ? request[i] : 0; };
  const auto size =
      static_cast<std::uint16_t>(field(REQUEST_SIZE_HIGH) << 8 | field(REQUEST_SIZE_LOW));
  const std::uint8_t kind = field(REQUEST_FILE_KIND);
  const std::uint8_t destination = field(REQUEST_DESTINATION);
  char no_name[1] = {0};
  char* name = no_name;
  if (n > static_cast<int>(REQUEST_NAME)) {
    request[n] = 0;
    name = reinterpret_cast<char*>(request + REQUEST_NAME);
  }
  switch (request[REQUEST_CODE]) {
    case REQ_TRANSMIT:
      return handle_transmit(session, size, kind, name);
    case REQ_LOAD_DEFAULTS:
      return handle_load_defaults(session);
    case REQ_SAVE_DEFAULT_NAME:
    case REQ_SAVE_DEFAULT_PATH:
      return handle_save_default(session, request[REQUEST_CODE], request + REQUEST_VALUE_LENGTH,
                                 n - 1);
    case REQ_CHECK_FILE:
      return handle_check_file(session, kind, name);
    case REQ_RECEIVE:
      return handle_receive(session, kind, name);
    case REQ_MENU_TEXTS:
      return handle_menu_texts(session);
    case REQ_PROGRESS_TEXT:
      if (n > static_cast<int>(REQUEST_PROGRESS_WHICH)) {
        return handle_progress_text(session, request[REQUEST_PROGRESS_WHICH]);
      }
      return Status{};
    case REQ_MERGE:
      return handle_merge(session, size, kind, destination, name);
  }
  return Status{};
}

int end_server(Session& session, const Status& failure) {
  int exit_status = EXIT_FATAL;
  switch (failure.family()) {
    case Family::link_ended:
      // The normal end of a run, unless a signal ended the link.
      exit_status = ending_signal_arrived() ? EXIT_FATAL : EXIT_LINK_ENDED;
      break;
    case Family::link_cut:
      break;  // silent: the handheld ended the link in the middle of a request
    case Family::link:
      // The link is not aborted: it has already failed.
      if (load_error_texts(session.texts).ok()) {
        session.platform.write_stdout(
            link_error_message(session.texts.error_texts[ERR_LINK], failure.code()));
      }
      break;
    case Family::abort: {
      // Lines of the log still held back were written before the request
      // failed: when they cannot be stored, that failure came first.
      const Status first = session.log.flush();
      if (first.family() == Family::text_unit) return EXIT_FATAL;  // as below
      link_abort(session, first.ok() ? failure.abort_code() : first.abort_code());
      break;
    }
    case Family::text_unit:
      // Its failure text has been shown; the files are let go unreported.
      return EXIT_FATAL;
    case Family::ok:
      break;
  }
  session.log.close();
  return exit_status;
}

std::optional<std::vector<std::string>> read_sync_command(Platform& platform) {
  const std::optional<std::string> kssync = platform.get_env("KSSYNC");
  if (!kssync) return std::vector<std::string>{};
  std::string error;
  std::optional<std::vector<std::string>> words =
      split_kssync(*kssync, platform.get_env("HOME").value_or(""), error);
  if (!words) {
    platform.write_host_line("kesto: KSSYNC=" + *kssync + ": " + error +
                             "; see kesto(1) for how KSSYNC is split into words");
    platform.flush_console();
  }
  return words;
}

// The last words of the server are on the console before whatever its
// caller adds.
int server_main(Platform& platform, Link& link, std::vector<std::string> sync_command) {
  Session session(platform, link);
  session.sync_command = std::move(sync_command);
  int exit_status = EXIT_FATAL;
  if (start_up(session)) {
    Status s = language_handshake(session);
    if (s.ok()) s = request_loop(session);
    exit_status = end_server(session, s);
  }
  platform.flush_console();
  return exit_status;
}

}  // namespace kesto
