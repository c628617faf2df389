#include "platform/terminal_text.h"

#include <cstdio>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace kesto {
namespace {

// Characters that a terminal takes as commands: the C0 and C1 controls.
bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The bidirectional embeddings, overrides and isolates: each reorders the
// rest of its line until it is closed, so that what a person reads differs
// from the text. The marks (U+200E, U+200F, U+061C) only weigh on the
// characters beside them and are left as they are.
bool is_bidi_control(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string visible_text(std::string_view utf8, LineFeeds line_feeds) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Utf8Char c = decode_utf8(utf8);
    if (c.length == 0) {
      // Each byte of an ill-formed sequence stands alone: the next may
      // start a well-formed character.
      append_hex(out, "\\x%02x", static_cast<unsigned char>(utf8[0]));
      utf8.remove_prefix(1);
      continue;
    }
    if (c.code == '\n' && line_feeds == LineFeeds::kept) {
      out += '\n';
    } else if (c.code < 0x80 && is_control(c.code)) {
      append_hex(out, "\\x%02x", static_cast<unsigned>(c.code));
    } else if (is_control(c.code) || is_bidi_control(c.code)) {
      append_hex(out, "\\u%04x", static_cast<unsigned>(c.code));
    } else {
      out.append(utf8.substr(0, c.length));
    }
    utf8.remove_prefix(c.length);
  }
  return out;
}

std::string visible_cp437(std::string_view cp437, LineFeeds line_feeds) {
  return visible_text(cp437_to_utf8(cp437), line_feeds);
}

}  // namespace kesto
