/*
 * Checks split_command_words with two tables: lines that must split into given words, and lines
 * that must be refused with an exact message. The error texts are compared whole, so rewording one
 * in the splitter breaks the second test.
 */
#include "tallymate/command_line.h"

#include <gtest/gtest.h>

namespace kesto::tallymate {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandWords, AsAShellSplitsThemWithoutExpanding) {
  struct Case {
    const char* line;
    Words words;
  };
  // Empty quotes add nothing to a word they touch but make a word when alone: x'' gives x, while
  // '' gives an empty third word.
  const Case cases[] = {
      {"transmit DIARY.TXT", {"transmit", "DIARY.TXT"}},
      {"  merge\tX.TXT  --to pc ", {"merge", "X.TXT", "--to", "pc"}},
      {"diary add 15-01-88 09:30 'Staff meeting'",
       {"diary", "add", "15-01-88", "09:30", "Staff meeting"}},
      {R"(diary add 15-01-88 09:30 "Tea \"at\" 5 \\ $HOME")",
       {"diary", "add", "15-01-88", "09:30", R"(Tea "at" 5 \ $HOME)"}},
      {R"("a\b" 'c\d' e\ f)", {R"(a\b)", R"(c\d)", "e f"}},
      {"receive C:\\\\WORK\\\\MY.TXT", {"receive", "C:\\WORK\\MY.TXT"}},
      {"x'' \"\"y ''", {"x", "y", ""}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto words = split_command_words(c.line, error);
    // Stops the test here on nullopt, since the next line dereferences words.
    ASSERT_TRUE(words) << c.line << ": " << error;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

TEST(SplitCommandWords, AnOpenQuoteOrATrailingBackslashIsRefused) {
  struct Case {
    const char* line;
    const char* error;
  };
  // In the third line the backslash takes the second quote as a plain character, so the first
  // never closes.
  const Case cases[] = {
      {"transmit 'A B.TXT", "a ' is left open"},
      {"transmit \"A B.TXT", "a \" is left open"},
      {"transmit \"A\\\"", "a \" is left open"},
      {"transmit A\\", "a \\ ends the line"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(split_command_words(c.line, error), std::nullopt) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

}  // namespace
}  // namespace kesto::tallymate
