#include "server/link_transport.h"

#include <string>

#include "link/ending_signals.h"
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
// already failed. Only a receive that found the link ended ends silently.
// That is how every normal run ends, but only where the handheld may end
// the link (between requests, at a request's final wait) is it a normal end;
// a cut in the middle of a request, or a signal, is not.
[[noreturn]] void end_after_link_failure(ServerState& state, int code, bool receiving) {
  state.link_error_count++;
  state.link_error_code = static_cast<std::int16_t>(code);
  if (receiving && code == LINK_ENDED) {
    const bool normal = state.link_end_is_normal && !ending_signal_arrived();
    state.exit_status = normal ? EXIT_LINK_ENDED : EXIT_FATAL;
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

int link_receive_at_rest(ServerState& state, std::uint8_t* buffer, std::size_t maximum) {
  state.link_end_is_normal = true;
  const int result = link_receive(state, buffer, maximum);
  state.link_end_is_normal = false;
  return result;
}

void final_wait(ServerState& state) {
  link_receive_at_rest(state, nullptr, 0);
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
