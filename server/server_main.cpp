#include "server/server_main.h"

#include <cstring>

#include "defaults/defaults.h"
#include "diary/block_transfer.h"
#include "diary/transfer_requests.h"
#include "diary/warnings_log.h"
#include "server/link_transport.h"

namespace kesto {
namespace {

constexpr std::size_t kLongestRequest = 260;

bool equals_ignoring_case(const std::string& value, const char* word) {
  if (value.size() != std::strlen(word)) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Start-up: the server state's first values, the language of KSLANG, the
// critical-error handler and the country settings.
void start_up(ServerState& state) {
  state.texts.language = language_from_kslang(state.platform.get_env("KSLANG"));
  use_text_set(state.texts);
  if (!state.platform.install_critical_error_handler()) {
    load_error_texts(state.texts);
    state.platform.write_stdout(state.texts.error_texts[ERR_CRITICAL_HANDLER]);
    state.platform.end_process(EXIT_FATAL);
  }
  state.country = state.platform.read_country();
  state.pc_file = -1;
  state.files.file_error = 0;
  state.link_error_count = 0;
}

// The language handshake. The handheld's byte replaces the language of
// KSLANG unchecked; an empty packet leaves it as it was.
void language_handshake(ServerState& state) {
  send_empty_packet(state);
  std::uint8_t language = state.texts.language;
  if (link_receive(state, &language, 1) == 1) state.texts.language = language;
  use_text_set(state.texts);
  send_empty_packet(state);
}

[[noreturn]] void request_loop(ServerState& state) {
  std::uint8_t request[kRequestBufferSize];
  for (;;) {
    // A log left open by the last request is closed rather than forgotten,
    // before the flag of the new request is cleared.
    close_log(state);
    state.files.file_error = 0;
    state.error_count = 0;
    state.warning_count = 0;
    const int n = link_receive_at_rest(state, request, kLongestRequest);
    dispatch_request(state, request, n);
  }
}

}  // namespace

std::uint8_t language_from_kslang(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string name = *value;
  // The fifth character may be C-cedilla: code page 437 byte 128 or 135, or
  // its two-byte UTF-8 form (C3 87, C3 A7).
  if (name.size() >= 5) {
    const auto fifth = static_cast<std::uint8_t>(name[4]);
    if (fifth == 128 || fifth == 135) {
      name[4] = 'c';
    } else if (fifth == 0xC3 && name.size() >= 6 &&
               (static_cast<std::uint8_t>(name[5]) == 0x87 ||
                static_cast<std::uint8_t>(name[5]) == 0xA7)) {
      name.replace(4, 2, "c");
    }
  }
  if (equals_ignoring_case(name, "francais") || equals_ignoring_case(name, "french")) return 1;
  if (equals_ignoring_case(name, "deutsch") || equals_ignoring_case(name, "german")) return 2;
  return 0;
}

void handle_progress_text(ServerState& state, std::uint8_t which) {
  if (which > kLastProgressText) return;  // only 0, 1 and 2 name a text
  const char* text = state.texts.message_table[MSG_MERGING + which];
  const std::size_t length = std::strlen(text);
  state.packet[0] = static_cast<std::uint8_t>(length + 1);
  state.packet[1] = kScreenCode;
  std::memcpy(state.packet + 2, text, length);
  link_send(state, state.packet, length + 2);
}

void dispatch_request(ServerState& state, std::uint8_t* request, int n) {
  if (n <= 0 || request[0] < REQ_TRANSMIT || request[0] > REQ_MERGE) return;
  // A request shorter than its fields reads no byte that was not received:
  // missing bytes count as 0 and a missing name as empty.
  const auto field = [&](int i) -> std::uint8_t { return i < n ? request[i] : 0; };
  const auto size = static_cast<std::uint16_t>(field(1) << 8 | field(2));
  const std::uint8_t kind = field(3);
  const std::uint8_t destination = field(4);
  char no_name[1] = {0};
  char* name = no_name;
  if (n > static_cast<int>(REQUEST_NAME)) {
    request[n] = 0;
    name = reinterpret_cast<char*>(request + REQUEST_NAME);
  }
  switch (request[0]) {
    case REQ_TRANSMIT:
      handle_transmit(state, size, kind, name);
      break;
    case REQ_LOAD_DEFAULTS:
      handle_load_defaults(state);
      break;
    case REQ_SAVE_DEFAULT_NAME:
    case REQ_SAVE_DEFAULT_PATH:
      handle_save_default(state, request[0], request + 1, n - 1);
      break;
    case REQ_CHECK_FILE:
      handle_check_file(state, kind, name);
      break;
    case REQ_RECEIVE:
      handle_receive(state, kind, name);
      break;
    case REQ_MENU_TEXTS:
      handle_menu_texts(state);
      break;
    case REQ_PROGRESS_TEXT:
      if (n >= 2) handle_progress_text(state, request[1]);
      break;
    case REQ_MERGE:
      handle_merge(state, size, kind, destination, name);
      break;
  }
}

void server_main(Platform& platform, Link& link) {
  ServerState state(platform, link);
  start_up(state);
  language_handshake(state);
  request_loop(state);
}

}  // namespace kesto
