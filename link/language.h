// The language byte of the handshake (0 English, 1 French, 2 German; any
// other value reads as English) and the KSLANG names that select one, read
// alike by the server and the handheld client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesto {

// The language a KSLANG value selects: 1 for francais or french, 2 for
// deutsch or german (ASCII case ignored; a fifth character C-cedilla, as code
// page 437 byte 128 or 135 or in UTF-8, counts as c), else 0; no value 0.
std::uint8_t language_from_kslang(std::optional<std::string_view> value);

}  // namespace kesto
