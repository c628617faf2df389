// Decoding UTF-8, one character at a time, with ill-formed input found
// rather than guessed at.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesto {

// The code point of the well-formed sequence at the start of s and its
// length; a length of 0 when the sequence is ill-formed (a lone or stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut off).
// REQUIRES: s is not empty.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char decode_utf8(std::string_view s);

}  // namespace kesto
