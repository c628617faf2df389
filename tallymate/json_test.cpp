/*
 * Checks the JSON output against literal expected text: first the string functions with chosen
 * inputs, then the same string function with random bytes, then JsonWriter's chained calls. The
 * chosen cases fix the exact escapes, while the random ones ask a small independent checker,
 * is_json_string, whether the result is well formed at all. The writer tests compare the whole
 * text, so commas, spaces and line breaks count too.
 */
#include "tallymate/json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "platform/utf8.h"

namespace kesto::tallymate {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndTheControlCharacters) {
  // Some inputs are split into two literals because a hex escape takes as many hex digits as
  // follow: written in one piece, \x9b and the 2 of "2J" would be read as one number.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\x01\x1f", R"("\u000a\u0001\u001f")"},
      {"\x1b]0;x\x07", R"("\u001b]0;x\u0007")"},
      {"\x7f", R"("\u007f")"},
      {"\xc2\x9b"
       "2J",
       R"("\u009b2J")"},  // CSI, a C1 control in UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xae"
       "dlrow\xe2\x81\xa9",
       R"("\u202edlrow\u2069")"},            // override, isolate
      {"\xe2\x80\x8f", "\"\xe2\x80\x8f\""},  // a right-to-left mark weighs on its neighbours only
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
  // Byte 0x82 is e with an acute accent in code page 437, so it must come out as the two UTF-8
  // bytes c3 a9. A missing value becomes the bare word null, without quotes.
  EXPECT_EQ(json_cp437(std::string("caf\x82")), "\"caf\xc3\xa9\"");
  EXPECT_EQ(json_cp437(std::nullopt), "null");
}

// Every byte that is not part of well-formed UTF-8 becomes the replacement
// character, one for each such byte, and the rest is kept.
TEST(JsonString, IllFormedUtf8BecomesTheReplacementCharacter) {
  // A broken sequence must not swallow what follows it: in the last case the lead byte e2 gives
  // one replacement, and the quote after it is still seen and escaped.
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"a byte of code page 437", "d\xfflrow", R"("d\ufffdlrow")"},
      {"a stray continuation byte", "\x80x", R"("\ufffdx")"},
      {"an overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"a surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"cut off at the end", "x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"cut off by a quote", "\xe2\"", R"("\ufffd\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.what;
}

// Whether s is one JSON string literal of well-formed UTF-8: quotes at both
// ends only, no raw control character, every backslash a valid escape.
bool is_json_string(std::string_view s) {
  // The size is tested first so that a lone quote cannot serve as both the opening and the closing
  // one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  s = s.substr(1, s.size() - 2);
  while (!s.empty()) {
    // A length of 0 is taken as ill-formed UTF-8. The outer quotes are gone by now, so a bare
    // quote here would end the string too early.
    const Utf8Char c = decode_utf8(s);
    if (c.length == 0 || c.code < 0x20 || c.code == '"') return false;
    if (c.code == '\\') {
      // A backslash as the last byte would escape the closing quote, as in a literal made of
      // quote, backslash, quote.
      if (s.size() < 2) return false;
      const char e = s[1];
      if (e == 'u') {
        if (s.size() < 6) return false;
        for (std::size_t i = 2; i < 6; ++i) {
          // isxdigit is undefined for negative values other than EOF, and a plain char above 0x7f
          // can be negative, hence the cast.
          if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        }
        s.remove_prefix(6);
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
      s.remove_prefix(2);
      continue;
    }
    s.remove_prefix(c.length);
  }
  return true;
}

TEST(JsonString, AnyBytesGiveAValidString) {
  // The fixed seed makes a failing round come back on the next run with the same library.
  std::mt19937 rng(2112);
  for (int round = 0; round < 2000; ++round) {
    // Both bounds are included, so empty strings are drawn as well.
    std::string bytes(std::uniform_int_distribution<std::size_t>(0, 40)(rng), '\0');
    // The distribution is over int because the standard does not allow it over char types.
    for (char& b : bytes) b = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    const std::string literal = json_string(bytes);
    ASSERT_TRUE(is_json_string(literal)) << literal;
  }
}

TEST(JsonWriter, ObjectsArraysAndValuesAsTallymatePrintsThem) {
  JsonWriter json;
  // A field_if whose condition is false still writes its name, with null as the value, so a reader
  // finds the same names either way. An empty optional gives null too.
  json.begin_object()
      .field("command", "diary check")
      .field("ok", false)
      .field("entry", 3)
      .field("none", nullptr)
      .field("count", std::optional<std::size_t>{})
      .field_if("field", true, std::string("minute"))
      .field_if("why", false, std::string("x"))
      .field_cp437("text", std::string("caf\x82"));
  // The empty inner array checks that closing it returns to the outer one, which then closes on
  // its own.
  json.key("lines").begin_array().value("a").value(2).begin_array().end_array().end_array();
  json.key("empty").begin_object().end_object().field("exit", 2).end_object();
  EXPECT_EQ(json.text(),
            "{\"command\": \"diary check\", \"ok\": false, \"entry\": 3, \"none\": null, "
            "\"count\": null, \"field\": \"minute\", \"why\": null, \"text\": \"caf\xc3\xa9\", "
            "\"lines\": [\"a\", 2, []], \"empty\": {}, \"exit\": 2}");
}

TEST(JsonWriter, AnArrayOfLinesPutsEachElementOnItsOwnLine) {
  JsonWriter lines;
  lines.begin_array(JsonWriter::Layout::one_per_line);
  // The layout belongs to the outer array alone: the objects inside stay on one line, each after a
  // line break and one space.
  lines.begin_object().field("a", 1).end_object().begin_object().field("b", 2).end_object();
  lines.end_array();
  EXPECT_EQ(lines.text(), "[\n {\"a\": 1},\n {\"b\": 2}\n]");
  // Without elements there is no line break at all.
  JsonWriter empty;
  empty.begin_array(JsonWriter::Layout::one_per_line).end_array();
  EXPECT_EQ(empty.text(), "[]");
}

// Names are strings like any other: escaped the same way.
TEST(JsonWriter, NamesAreEscapedToo) {
  JsonWriter json;
  json.begin_object().field("a\"\xff", 1).end_object();
  EXPECT_EQ(json.text(), R"({"a\"\ufffd": 1})");
}

}  // namespace
}  // namespace kesto::tallymate
