// The warnings log: every report about an entry goes to the console and to
// KESTO.LOG with the input that it concerns.
//
// ServerState::report_warning and report_error (declared with the server
// state) are defined here; both hand over to report_problem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/state.h"

namespace kesto {

inline constexpr const char* kLogFileName = "KESTO.LOG";
inline constexpr std::uint8_t kMaxErrors = 16;  // the 17th error ends the request

// Counts the report (99, then 255 for more), ends the server at the 17th
// error, creates KESTO.LOG at the first report of a request, then prints and
// logs the current input and the prefix with the message.
void report_problem(ServerState& state, std::uint8_t& counter, int prefix, int message);

// Every byte outside 32..126 becomes a full stop.
void make_printable(std::uint8_t* bytes, std::size_t length);

// If log_file is not 0: close_text_file and log_file = 0.
void close_log(ServerState& state);

}  // namespace kesto
