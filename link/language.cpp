#include "link/language.h"

#include "platform/ascii.h"

namespace kesto {

std::uint8_t language_from_kslang(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string name(*value);
  // The fifth character may be C-cedilla: code page 437 byte 128 or 135, or
  // its two-byte UTF-8 form (C3 87, C3 A7).
  if (name.size() >= 5) {
    const auto fifth = static_cast<std::uint8_t>(name[4]);
    if (fifth == 128 || fifth == 135) {
      name[4] = 'c';
    } else if (fifth == 0xC3 && name.size() >= 6 &&
               (static_cast<std::uint8_t>(name[5]) == 0x87 ||
                static_cast<std::uint8_t>(name[5]) == 0xA7)) {
      name.replace(4, 2, "c");
    }
  }
  if (equal_ignoring_ascii_case(name, "francais") || equal_ignoring_ascii_case(name, "french")) {
    return 1;
  }
  if (equal_ignoring_ascii_case(name, "deutsch") || equal_ignoring_ascii_case(name, "german")) {
    return 2;
  }
  return 0;
}

}  // namespace kesto
