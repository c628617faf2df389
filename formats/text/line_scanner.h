// The text diary reader's line scanner (see diary_reader.h for its use).
#pragma once

#include <cstdint>

namespace kesto {

enum TokenKind : std::uint8_t {
  TOKEN_NUMBER = 1,          // one or two decimal digits
  TOKEN_DATE_SEPARATOR = 2,  // date_separator, "/" or "-"
  TOKEN_TIME_SEPARATOR = 3,  // time_separator, "." or ":"
  TOKEN_END_OF_LINE = 5,     // nothing but bytes of code 20h or below to the scan end
  TOKEN_OTHER = 6,           // any other character, or a third digit after two
};

inline constexpr int kTokenSlots = 5;

struct LineScanner {
  const std::uint8_t* cursor = nullptr;  // next character to scan
  const std::uint8_t* end = nullptr;     // first character not to scan
  std::uint8_t kinds[kTokenSlots] = {};
  std::uint8_t count = 0;  // kinds recorded; kinds past the fifth slot are not kept
};

}  // namespace kesto
