#include "diary/warnings_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "server/link_transport.h"

namespace kesto {
namespace {

constexpr std::uint8_t kCountMax = 99;
constexpr std::uint8_t kCountMany = 255;  // more than 99, and stays

// One line of the log. A current input longer than the longest line the file
// layer writes (a 256-byte diary line, a long merge pair) is logged cut to
// 255 bytes rather than failing the request.
void write_log_line(ServerState& state, const std::uint8_t* bytes, std::size_t length) {
  const auto logged = static_cast<int>(std::min(length, kLongestLineWritten));
  state.files.write_text(state.log_file, bytes, logged);
  if (state.files.file_error) {
    state.log_file = 0;  // the file layer has closed it
    abort_and_shutdown(state, state.files.file_error_code);
  }
}

void open_log(ServerState& state) {
  const std::int16_t handle =
      state.files.open_text_file(kLogFileName, OPEN_CREATE, CreateKind::in_place);
  if (handle == -1) abort_and_shutdown(state, state.files.file_error_code);
  state.log_file = handle;
  state.platform.write_stdout("\n");
}

}  // namespace

void ServerState::report_warning(int message) {
  report_problem(*this, warning_count, MSG_WARNING_PREFIX, message);
}

void ServerState::report_error(int message) {
  report_problem(*this, error_count, MSG_ERROR_PREFIX, message);
}

void report_problem(ServerState& state, std::uint8_t& counter, int prefix, int message) {
  counter = counter < kCountMax ? static_cast<std::uint8_t>(counter + 1) : kCountMany;
  // The 17th error is neither shown nor logged.
  if (&counter == &state.error_count && counter > kMaxErrors) {
    abort_and_shutdown(state, ABORT_DIARY_ERRORS);
  }
  if (state.log_file == 0) open_log(state);

  const std::size_t length = std::min<std::size_t>(state.input_length, kPacketSize);
  make_printable(state.packet, length);
  const char* prefix_text = state.texts.message_table[prefix];
  const char* message_text = state.texts.message_table[message];
  std::string console(reinterpret_cast<const char*>(state.packet), length);
  console += '\n';
  console += prefix_text;
  console += ' ';
  console += message_text;
  console += '\n';
  state.platform.write_stdout(console);
  write_log_line(state, state.packet, length);

  // The prefix ends with its own space: one space in the log, two on the console.
  const std::size_t prefix_length = std::strlen(prefix_text);
  const std::size_t message_length = std::strlen(message_text);
  std::memcpy(state.packet, prefix_text, prefix_length);
  std::memcpy(state.packet + prefix_length, message_text, message_length);
  state.input_length = static_cast<std::uint16_t>(prefix_length + message_length);
  write_log_line(state, state.packet, state.input_length);
}

void make_printable(std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] < 32 || bytes[i] > 126) bytes[i] = '.';
  }
}

void close_log(ServerState& state) {
  if (state.log_file == 0) return;
  state.files.close_text_file(state.log_file);
  state.log_file = 0;
}

}  // namespace kesto
