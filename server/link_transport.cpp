#include "server/link_transport.h"

#include <string>

#include "server/shutdown.h"

namespace kesto {
namespace {

// Error text 5 with the code in place of its "%d".
std::string link_error_message(const char* text, int code) {
  std::string message(text);
  const std::size_t field = message.find("%d");
  if (field != std::string::npos) message.replace(field, 2, std::to_string(code));
  return message;
}

// A failed send or receive ends the server; the link is not aborted, it has
// already failed. Only a receive that found the link ended ends silently:
// that is how every normal run ends.
[[noreturn]] void end_after_link_failure(ServerState& state, int code, bool receiving) {
  state.link_error_count++;
  state.link_error_code = static_cast<std::int16_t>(code);
  if (receiving && code == LINK_ENDED) {
    state.exit_status = EXIT_LINK_ENDED;
  } else {
    load_error_texts(state.texts);
    state.platform.write_stdout(link_error_message(state.texts.error_texts[ERR_LINK], code));
  }
  shutdown(state);
}

}  // namespace

void link_send(ServerState& state, const std::uint8_t* buffer, std::size_t length) {
  const int result = state.link.send(buffer, length);
  if (result != 0) end_after_link_failure(state, result, false);
}

int link_receive(ServerState& state, std::uint8_t* buffer, std::size_t maximum) {
  const int result = state.link.receive(buffer, maximum);
  if (result < 0) end_after_link_failure(state, result, true);
  return result;
}

void link_abort(ServerState& state, std::int16_t code) {
  state.link.abort(code);
}

void send_empty_packet(ServerState& state) {
  link_send(state, nullptr, 0);
}

void wait_for_handheld(ServerState& state) {
  link_receive(state, nullptr, 0);
}

void keep_alive(ServerState& state) {
  link_send(state, state.keep_alive_packet, sizeof state.keep_alive_packet);
  wait_for_handheld(state);
}

void abort_and_shutdown(ServerState& state, std::int16_t code) {
  link_abort(state, code);
  shutdown(state);
}

}  // namespace kesto
