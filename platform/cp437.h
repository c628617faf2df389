// Code page 437, the character set of the server's texts.
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// Every byte converted to its UTF-8 form; bytes 0..127 stay as they are.
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace kesto
