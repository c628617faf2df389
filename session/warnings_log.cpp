#include "session/warnings_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "entry/entry_combine.h"

namespace kesto {
namespace {

constexpr std::uint8_t kCountMax = 99;
constexpr std::uint8_t kCountMany = 255;  // more than 99, and stays

// Inputs longer than this are cut: the longest a report is ever handed is a
// merge pair of 255 + 1 + 255 bytes.
constexpr std::size_t kLongestInput = 520;

// Every byte outside 32..126 becomes a full stop.
void make_printable(std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] < 32 || bytes[i] > 126) bytes[i] = '.';
  }
}

}  // namespace

Status WarningsLog::report_warning(int message, std::span<const std::uint8_t> input) {
  return report(Kind::warning, message, input);
}

// The log cuts an input longer than its longest line; the console shows it whole.
Status WarningsLog::report_cut_join(std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b) {
  std::uint8_t input[kLongestJoinInput];
  return report_warning(MSG_TEXT_TRUNCATED, {input, join_input(a, b, input)});
}

Status WarningsLog::report_error(int message, std::span<const std::uint8_t> input) {
  return report(Kind::error, message, input);
}

// One line of the log. An input longer than the longest line the file layer
// writes (a 256-byte diary line, a long merge pair) is logged cut to 255
// bytes rather than failing the request.
Status WarningsLog::write_line(const std::uint8_t* bytes, std::size_t length) {
  return log_.write_line(bytes, std::min(length, kLongestLineWritten));
}

Status WarningsLog::open() {
  if (Status s =
          log_.open(kLogFileName, OPEN_CREATE, CreateKind::in_place, InPlaceLines::held_back);
      !s.ok()) {
    return s;
  }
  platform_.write_stdout("\n");
  return Status{};
}

Status WarningsLog::report(Kind kind, int message, std::span<const std::uint8_t> input) {
  std::uint8_t& counter = kind == Kind::error ? error_count_ : warning_count_;
  counter = counter < kCountMax ? static_cast<std::uint8_t>(counter + 1) : kCountMany;
  // The 17th error is neither shown nor logged.
  if (kind == Kind::error && counter > kMaxErrors) return Status::abort(ABORT_DIARY_ERRORS);
  if (!log_.is_open()) {
    if (Status s = open(); !s.ok()) return s;
  }

  std::uint8_t line[kLongestInput];
  const std::size_t length = std::min(input.size(), kLongestInput);
  std::copy_n(input.begin(), length, line);
  make_printable(line, length);
  const int prefix = kind == Kind::error ? MSG_ERROR_PREFIX : MSG_WARNING_PREFIX;
  const char* prefix_text = texts_.message_table[prefix];
  const char* message_text = texts_.message_table[message];
  std::string console(reinterpret_cast<const char*>(line), length);
  console += '\n';
  console += prefix_text;
  console += ' ';
  console += message_text;
  console += '\n';
  platform_.write_stdout(console);
  if (Status s = write_line(line, length); !s.ok()) return s;

  // The prefix ends with its own space: one space in the log, two on the console.
  const std::size_t prefix_length = std::strlen(prefix_text);
  const std::size_t message_length = std::strlen(message_text);
  std::memcpy(line, prefix_text, prefix_length);
  std::memcpy(line + prefix_length, message_text, message_length);
  return write_line(line, prefix_length + message_length);
}

Status WarningsLog::flush() {
  if (!log_.is_open()) return Status{};
  return log_.flush();
}

void WarningsLog::close() {
  // What a failed close says has been shown; the log is gone either way.
  static_cast<void>(log_.close());
}

}  // namespace kesto
