// The text diary reader: the lines of a text diary file to entry records.
// Each line is checked; a bad one is reported through the reporter, with the
// line as its input, and gives no record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "entry/reporter.h"
#include "formats/text/diary_date.h"
#include "formats/text/line_scanner.h"
#include "platform/platform.h"

namespace kesto {

// The longest line the reader looks at; bytes beyond it are not read.
inline constexpr std::size_t kLongestLineParsed = 520;

// What the reader of one file works with. date starts with no date read.
struct DiaryReader {
  const CountrySettings& country;  // date_order, date_separator, time_separator
  Reporter& reporter;
  DiaryDate date{};  // current_date and last_time
  LineScanner scanner{};
  // The line being parsed, its tabs turned into spaces: what the scanner
  // runs over and what a report shows. It is the caller's own bytes when
  // they hold no tab, else the copy in `copy`.
  const std::uint8_t* line = nullptr;
  std::size_t line_length = 0;
  std::uint8_t copy[kLongestLineParsed] = {};
};

// Parses one line (without its line end). Appends at most one record (at
// most 7 + 64 bytes) at place; appended is its size, 0 for none. Returns ok,
// or the status of a report that failed (the 17th error, a failed log).
Status parse_diary_line(DiaryReader& reader, std::span<const std::uint8_t> line,
                        std::uint8_t* place, std::size_t& appended);

}  // namespace kesto
