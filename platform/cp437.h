// Code page 437, the character set of the server's texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kesto {

// Every byte converted to its UTF-8 form; bytes 0..127 stay as they are.
std::string cp437_to_utf8(std::string_view cp437);

// The code page 437 form of a UTF-8 text; nullopt when the text is not valid
// UTF-8 or holds a character that code page 437 lacks. Characters 0..127
// stay as they are.
std::optional<std::string> utf8_to_cp437(std::string_view utf8);

// UTF-8 text in code page 437, with nothing refused: characters that code
// page 437 lacks, control characters (below 32, and 127) and bytes that are
// not well-formed UTF-8 become "?" each; replaced counts them.
struct Cp437Text {
  std::string bytes;
  std::size_t replaced = 0;
};
Cp437Text utf8_to_cp437_replacing(std::string_view utf8);

}  // namespace kesto
