/*
 * Checks the conversions between code page 437 and UTF-8 in both directions, with hand-picked
 * texts, with the C library's converter as a second source, and with round trips over the byte
 * values. The strict conversion back gives up the whole text at the first character it cannot
 * express, while the replacing one puts a question mark there and counts it. The round trips go
 * through cp437_to_utf8 first, so a fault in that function can fail them too.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace kesto {
namespace {

TEST(Cp437ToUtf8, ShowsTheAccentsOfTheFrenchAndGermanTexts) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\x87" joined
  // to "ais" would read the 'a' as part of the number.
  const struct {
    const char* cp437;
    const char* utf8;
  } cases[] = {
      {"\x80", "Ç"},
      {"\x87", "ç"},
      {"\x82", "é"},
      {"\x8A", "è"},
      {"\x85", "à"},
      {"\xE1", "ß"},
      {"\x81", "ü"},
      {"\x9A", "Ü"},
      {"\xFF", "\u00A0"},
      {"fran\x87"
       "ais",
       "français"},
      {"Stra\xE1"
       "e",
       "Straße"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8) << c.utf8;
}

TEST(Cp437ToUtf8, LeavesAsciiAndControlBytesAsTheyAre) {
  std::string ascii;
  // Puts a zero byte at the front, so the text must be compared as a std::string with its length,
  // not as a C string.
  for (int byte = 0; byte < 128; ++byte) ascii += static_cast<char>(byte);
  EXPECT_EQ(cp437_to_utf8(ascii), ascii);
  EXPECT_EQ(cp437_to_utf8(""), "");
}

// The C library's own IBM437 table is an independent source for every byte.
TEST(Cp437ToUtf8, AgreesWithTheCLibraryForEveryHighByte) {
  iconv_t converter = iconv_open("UTF-8", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
  for (int byte = 128; byte < 256; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv advances the pointers it is given, so it gets copies; afterwards out_pointer marks the
    // end of the bytes written, which bounds the expected string below.
    char* in_pointer = in;
    char* out_pointer = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left),
              static_cast<std::size_t>(-1));
    EXPECT_EQ(cp437_to_utf8(std::string(1, in[0])), std::string(out, out_pointer))
        << "byte " << byte;
  }
  iconv_close(converter);
}

// Byte 0 is the delicate one: the converter also uses 0 to mean "no such byte" and has to except
// code point 0 from that.
TEST(Utf8ToCp437, IsTheInverseForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(one)), one) << "byte " << byte;
  }
}

TEST(Utf8ToCp437, RefusesWhatCodePage437Lacks) {
  struct Case {
    // Labels the case in a failure message, since several of the texts are not printable UTF-8.
    const char* what;
    std::string utf8;
  };
  const Case cases[] = {
      {"euro sign", "\xE2\x82\xAC"},      {"emoji (four bytes)", "\xF0\x9F\x98\x80"},
      {"lone continuation byte", "\x80"}, {"cut short", "caf\xC3"},
      {"overlong slash", "\xC0\xAF"},     {"bad continuation", "\xC3\x28"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_to_cp437(c.utf8), std::nullopt) << c.what;
  // The counterpart to the refusals: each two-byte character shrinks to one byte, and the ASCII
  // around it stays.
  EXPECT_EQ(utf8_to_cp437("Caf\xC3\xA9 \xC3\x9F"), std::string("Caf\x82 \xE1"));
}

TEST(Utf8ToCp437Replacing, TakesBackEveryCharacterOfTheCodePage) {
  for (int byte = 0x20; byte < 0x100; ++byte) {
    // The replacing conversion turns control characters into question marks, so 0x7F, like the
    // bytes below 0x20, cannot make the round trip.
    if (byte == 0x7F) continue;
    const std::string one(1, static_cast<char>(byte));
    const Cp437Text back = utf8_to_cp437_replacing(cp437_to_utf8(one));
    EXPECT_EQ(back.bytes, one) << "byte " << byte;
    EXPECT_EQ(back.replaced, 0u) << "byte " << byte;
  }
}

// A well-formed character counts once whatever its length, so the four-byte emoji gives one
// question mark. Malformed input is skipped one byte at a time, so the two overlong and three
// surrogate bytes give five.
TEST(Utf8ToCp437Replacing, ReplacesWhatTheCodePageLacksByAQuestionMark) {
  const struct {
    const char* utf8;
    const char* cp437;
    std::size_t replaced;
  } cases[] = {
      {"Caf\xC3\xA9 \xC3\x9F \xC2\xA3", "Caf\x82 \xE1 \x9C", 0},  // é ß £
      {"\xE2\x82\xAC 5", "? 5", 1},                               // the euro sign
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "?\xA2"
       "d?",
       2},                                   // Łódź: ó is there
      {"\xF0\x9F\x98\x80!", "?!", 1},        // an emoji, four bytes
      {"a\tb\nc\x7F", "a?b?c?", 3},          // control characters
      {"\xFF\xC3", "??", 2},                 // not UTF-8, cut off
      {"\xC0\x80\xED\xA0\x80", "?????", 5},  // overlong, surrogate
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const Cp437Text out = utf8_to_cp437_replacing(c.utf8);
    EXPECT_EQ(out.bytes, c.cp437) << c.utf8;
    EXPECT_EQ(out.replaced, c.replaced) << c.utf8;
  }
}

}  // namespace
}  // namespace kesto
