// JSON as tallymate prints it with --json (RFC 8259): every document built
// by one writer, so that it is valid JSON, and valid UTF-8, whatever its
// strings hold. Objects print as {"name": value, "name": value}, arrays as
// [value, value]; an array of lines puts each element on a line of its own.
// (The terminal-safe display of text is platform/terminal_text.h; JSON
// keeps its own escapes.)
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kesto::tallymate {

// A JSON string literal of text meant as UTF-8: '"' and '\' escaped; the
// control characters (U+0000-U+001F, DEL, the C1 controls U+0080-U+009F)
// and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) as \uXXXX, so that the document is also safe to show on
// a terminal; each byte that is not part of well-formed UTF-8 as \ufffd
// (the replacement character); every other character as it is.
std::string json_string(std::string_view utf8);
// A JSON string of code page 437 text (converted to UTF-8), or null.
std::string json_cp437(const std::optional<std::string>& cp437);

class JsonWriter {
 public:
  enum class Layout { inline_values, one_per_line };

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array(Layout layout = Layout::inline_values);
  JsonWriter& end_array();
  // The name of the next value. REQUIRES: inside an object.
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view utf8);
  JsonWriter& value(const char* utf8) { return value(std::string_view(utf8)); }
  JsonWriter& value(const std::string& utf8) { return value(std::string_view(utf8)); }
  JsonWriter& value(bool b);
  JsonWriter& value(std::nullptr_t);
  JsonWriter& value(long long n);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& value(T n) {
    return value(static_cast<long long>(n));
  }
  template <class T>
  requires std::is_enum_v<T> JsonWriter& value(T n) {  // an exit status
    return value(static_cast<long long>(n));
  }
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : value(nullptr);
  }
  // Code page 437 text as a string; nullopt as null.
  JsonWriter& cp437(const std::optional<std::string>& text);

  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    return key(name).value(v);
  }
  // The value when present, else null.
  template <class T>
  JsonWriter& field_if(std::string_view name, bool present, const T& v) {
    key(name);
    return present ? value(v) : value(nullptr);
  }
  JsonWriter& field_cp437(std::string_view name, const std::optional<std::string>& text) {
    return key(name).cp437(text);
  }

  // The document so far; the whole one once every object and array ended.
  const std::string& text() const { return out_; }

 private:
  struct Level {
    Layout layout = Layout::inline_values;
    bool first = true;
  };
  // The separator before a value (or a key) at the current level.
  void separate();

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kesto::tallymate
