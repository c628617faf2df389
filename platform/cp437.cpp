#include "platform/cp437.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/utf8.h"

namespace kesto {

namespace {

// The Unicode code points of bytes 128..255 of code page 437.
constexpr std::uint16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Every code point of the table lies below 0x10000: two or three bytes.
void append_utf8(std::string& out, std::uint16_t code) {
  if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (code & 0x3F));
}

// The byte of the high half that stands for the code point, or 0 for none.
unsigned char high_half_byte(char32_t code) {
  const std::uint16_t* found = std::find(std::begin(kHighHalf), std::end(kHighHalf), code);
  return found == std::end(kHighHalf)
             ? 0
             : static_cast<unsigned char>(0x80 + (found - std::begin(kHighHalf)));
}

// The printable byte of code page 437 that stands for the code point, or 0
// for none (control characters have none).
unsigned char byte_of(char32_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<unsigned char>(code);
  return high_half_byte(code);
}

}  // namespace

Cp437Text utf8_to_cp437_replacing(std::string_view utf8) {
  Cp437Text out;
  out.bytes.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Char d = decode_utf8(utf8);
    const unsigned char byte = d.length == 0 ? 0 : byte_of(d.code);
    if (byte == 0) {
      out.bytes += '?';
      ++out.replaced;
    } else {
      out.bytes += static_cast<char>(byte);
    }
    utf8.remove_prefix(d.length == 0 ? 1 : d.length);
  }
  return out;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      append_utf8(out, kHighHalf[byte - 0x80]);
    }
  }
  return out;
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Char d = decode_utf8(utf8);
    if (d.length == 0) return std::nullopt;
    const unsigned char byte =
        d.code < 0x80 ? static_cast<unsigned char>(d.code) : high_half_byte(d.code);
    if (byte == 0 && d.code != 0) return std::nullopt;
    out += static_cast<char>(byte);
    utf8.remove_prefix(d.length);
  }
  return out;
}

}  // namespace kesto
