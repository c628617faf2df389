/*
 * Builds JSON text piece by piece. JsonWriter keeps a stack with one level for each open object or
 * array, and every key and value first calls separate, which uses the top level to write the comma
 * or line break due. All strings, names included, go through json_string, so escaping is decided
 * in one place.
 */
#include "tallymate/json.h"

#include <cstdio>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace kesto::tallymate {

namespace {

constexpr char32_t kLastC1Control = 0x9F;
constexpr char32_t kDelete = 0x7F;

void append_escape(std::string& out, char32_t code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
  out += escaped;
}

// The characters a terminal obeys rather than shows: the controls, and the
// bidirectional embeddings, overrides and isolates (platform/terminal_text.h
// shows the same ones in its visible form).
bool is_escaped(char32_t code) {
  const bool control = code < 0x20 || (code >= kDelete && code <= kLastC1Control);
  const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  return control || bidi;
}

}  // namespace

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  while (!utf8.empty()) {
    const Utf8Char c = decode_utf8(utf8);
    // Length 0 marks malformed input. Dropping a single byte keeps the loop moving and lets
    // decoding resume at the next one.
    if (c.length == 0) {
      out += "\\ufffd";
      utf8.remove_prefix(1);
      continue;
    }
    if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (is_escaped(c.code)) {
      append_escape(out, c.code);
    } else {
      out.append(utf8.substr(0, c.length));
    }
    utf8.remove_prefix(c.length);
  }
  return out + "\"";
}

std::string json_cp437(const std::optional<std::string>& cp437) {
  return cp437 ? json_string(cp437_to_utf8(*cp437)) : "null";
}

// A value after a key gets nothing, as key has written ": " already; nor does the outermost value.
// In a one_per_line array, two elements come out as "[\n 1,\n 2\n]".
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.layout == Layout::one_per_line) {
    out_ += level.first ? "\n " : ",\n ";
  } else if (!level.first) {
    out_ += ", ";
  }
  level.first = false;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  // Pushed after separate, because the separator belongs to the level around the object.
  levels_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  levels_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array(Layout layout) {
  separate();
  out_ += '[';
  levels_.push_back({layout, true});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  const Level level = levels_.back();
  levels_.pop_back();
  // first is still true if nothing was added, so an empty array prints as [].
  if (level.layout == Layout::one_per_line && !level.first) out_ += '\n';
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  out_ += json_string(name);
  out_ += ": ";
  // Set after this key's own separate call, so that it is the next value that clears it.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view utf8) {
  separate();
  out_ += json_string(utf8);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t) {
  separate();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(long long n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::cp437(const std::optional<std::string>& text) {
  separate();
  out_ += json_cp437(text);
  return *this;
}

}  // namespace kesto::tallymate
