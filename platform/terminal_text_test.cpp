#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

namespace kesto {
namespace {

TEST(VisibleText, ShowsEveryControlAndKeepsEveryPrintableCharacter) {
  const struct {
    const char* utf8;
    const char* shown;
  } cases[] = {
      // Printable text stays: ASCII, accents, CJK, a character of 4 bytes,
      // the no-break space, and backslashes (DOS paths are full of them).
      {"Dentist 09:30", "Dentist 09:30"},
      {"Café with Jörg", "Café with Jörg"},
      {"会议 \U0001F600", "会议 \U0001F600"},
      {"\u00A0\u00A1", "\u00A0\u00A1"},
      {"C:\\WORK\\MY.TXT", "C:\\WORK\\MY.TXT"},
      {"", ""},
      // The trial's sequence: retitle the terminal, then clear it.
      {"a\x1b]0;PWNED\x07\x1b[2Jb", "a\\x1b]0;PWNED\\x07\\x1b[2Jb"},
      // Every other C0 control and DEL.
      {"\r\t\b\x0c\x0b", "\\x0d\\x09\\x08\\x0c\\x0b"},
      {"line\nfeed", "line\\x0afeed"},
      {"\x7f", "\\x7f"},
      {"\x1f\x20\x7e", "\\x1f ~"},
      // C1 controls in UTF-8: CSI, NEL, the string terminator; U+00A0 after them is no control.
      {"\u009b2J", "\\u009b2J"},
      {"\u0085\u009c\u0080\u009f", "\\u0085\\u009c\\u0080\\u009f"},
      // Bidirectional embeddings, overrides and isolates; the marks stay.
      {"abc\u202Efed", "abc\\u202efed"},
      {"\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\u200E\u200F\u061C\u2029", "\u200E\u200F\u061C\u2029"},
      // Bytes that are no UTF-8, each on its own: a raw 8-bit CSI, a lone
      // continuation byte, a cut sequence before a letter, an overlong form,
      // a surrogate, past U+10FFFF, bytes that never start a sequence.
      {"\x9b"
       "2J",
       "\\x9b2J"},
      {"\x80", "\\x80"},
      {"\xe2\x80"
       "a",
       "\\xe2\\x80a"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xfe\xff", "\\xfe\\xff"},
      {"\xc3"
       "\xa9\xc3",
       "é\\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_text(c.utf8), c.shown) << c.utf8;
  EXPECT_EQ(visible_text(std::string("x\0y", 3)), "x\\x00y");
}

TEST(VisibleText, KeepsLineFeedsOnlyWhenAskedAndShowsEveryOtherControl) {
  EXPECT_EQ(visible_text("\n*** WARNING ***  Text truncated\n", LineFeeds::kept),
            "\n*** WARNING ***  Text truncated\n");
  EXPECT_EQ(visible_text("a\r\nb\x1b[2J\n", LineFeeds::kept), "a\\x0d\nb\\x1b[2J\n");
  EXPECT_EQ(visible_text("a\nb"), "a\\x0ab");
}

TEST(VisibleCp437, ShowsTheControlBytesAndKeepsTheGraphicsOfTheHighHalf) {
  const struct {
    const char* cp437;
    const char* shown;
  } cases[] = {
      {"Caf\x82 with J\x94rg", "Café with Jörg"},
      // On DOS bytes 1..31 and 127 were drawn as symbols; on a terminal they
      // are controls, and shown as such.
      {"\x01\x02\x03", "\\x01\\x02\\x03"},
      {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"\x7f", "\\x7f"},
      // 0x9B is the cent sign in code page 437, not the 8-bit CSI; 0x85 is
      // à, not NEL; the box drawing and the no-break space stay.
      {"\x9b\x85", "¢à"},
      {"\xc4\xb3\xda\xff", "─│┌\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_cp437(c.cp437), c.shown) << c.shown;
  EXPECT_EQ(visible_cp437("Erreur de cr\x82"
                          "ation\n",
                          LineFeeds::kept),
            "Erreur de création\n");
}

// No code point a terminal takes as a command survives, whatever the bytes.
void expect_terminal_safe(const std::string& bytes, LineFeeds line_feeds) {
  const std::string shown = visible_text(bytes, line_feeds);
  std::string_view rest = shown;
  while (!rest.empty()) {
    const Utf8Char c = decode_utf8(rest);
    ASSERT_NE(c.length, 0u) << "ill-formed UTF-8 in the result for "
                            << testing::PrintToString(bytes);
    const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
    const bool bidi =
        (c.code >= 0x202A && c.code <= 0x202E) || (c.code >= 0x2066 && c.code <= 0x2069);
    if (!(c.code == '\n' && line_feeds == LineFeeds::kept)) {
      ASSERT_FALSE(control || bidi) << "U+" << std::hex << static_cast<unsigned>(c.code)
                                    << " left in the result for " << testing::PrintToString(bytes);
    }
    rest.remove_prefix(c.length);
  }
}

TEST(VisibleText, NoPairOfBytesLeavesAControlOrIllFormedUtf8) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      expect_terminal_safe(bytes, LineFeeds::shown);
      expect_terminal_safe("\xe2" + bytes, LineFeeds::kept);   // three-byte forms: U+2000..U+2FFF
      expect_terminal_safe("\xc2" + bytes, LineFeeds::shown);  // the C1 controls and after
    }
  }
}

}  // namespace
}  // namespace kesto
