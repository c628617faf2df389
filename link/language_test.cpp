/*
 * Runs a table of KSLANG values through language_from_kslang and compares each language byte,
 * covering letter case, near misses and the encodings of the cedilla.
 */
#include "link/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kesto {
namespace {

TEST(Kslang, NamesTheFirstLanguage) {
  // Literals are split after a hex escape because the escape takes in every hex digit that
  // follows: the A of AIS would become part of it.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"ENGLISH", 0},
      {"fr", 0},
      {"francai", 0},
      {"francaise", 0},
      {"FRENCH", 1},
      {"french", 1},
      {"Francais", 1},
      {"FRAN\x80"
       "AIS",
       1},
      {"fran\x87"
       "ais",
       1},
      {"fran\xC3\xA7"
       "ais",
       1},
      {"FRAN\xC3\x87"
       "AIS",
       1},
      {"fran\x80", 0},  // the cedilla as the fifth of only five characters
      {"Deutsch", 2},
      {"GERMAN", 2},
      {"german ", 0},
      {"\x80"
       "rench",
       0},  // only the fifth character may be a cedilla
  };
  for (const auto& [value, language] : cases) {
    // The view borrows the string held in cases, which outlives the call.
    const std::optional<std::string_view> view =
        value ? std::optional<std::string_view>(*value) : std::nullopt;
    EXPECT_EQ(language_from_kslang(view), language) << (value ? *value : "(unset)");
  }
}

}  // namespace
}  // namespace kesto
