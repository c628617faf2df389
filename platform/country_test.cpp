/*
 * Checks how a date order, a date separator and a time separator are derived, first from
 * strftime-style format strings handed in directly, then from the locale that the environment
 * variables name. The expected order is 0 for month first, 1 for day first and 2 for year first;
 * the defaults are 1, '-' and ':'. The environment tests share a fixture that clears the locale
 * variables before a test and puts them back afterwards, so the machine's own locale does not
 * decide the result.
 */
#include "platform/country.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesto {
namespace {

struct FormatCase {
  const char* d_fmt;
  const char* t_fmt;
  int date_order;
  char date_separator;
  char time_separator;
};

// Conversions such as "%D", "%F" and "%T" stand for a whole date or time, so their separators have
// to be known without appearing in the string. In "%%%d.%m.%Y" the first two characters are a
// literal percent sign and the day starts at the third.
TEST(CountryFromFormats, ReadsOrderAndSeparatorsFromTheFormats) {
  const FormatCase cases[] = {
      {"%m/%d/%Y", "%r", 0, '/', ':'},           {"%d.%m.%Y", "%T", 1, '.', ':'},
      {"%Y-%m-%d", "%H:%M:%S", 2, '-', ':'},     {"%D", "%R", 0, '/', ':'},
      {"%F", "%H.%M.%S", 2, '-', '.'},           {"%e/%m/%y", "%I:%M:%S %p", 1, '/', ':'},
      {"%-d.%-m.%Y", "%k.%M", 1, '.', '.'},  // glibc flags
      {"%Ey/%Om/%Od", "%OH:%OM", 2, '/', ':'},   {"%d %b %Y", "%Hh%M", 1, ' ', 'h'},
      {"%%%d.%m.%Y", "%%%H,%M", 1, '.', ','},     // a literal percent sign
      {"%A, %d/%m/%Y", "%p %I:%M", 1, '/', ':'},  // a weekday is not part of the date
      {"%d.%m.%Y%", "%H:%M%", 1, '.', ':'},       // a format cut short after the date
  };
  for (const FormatCase& c : cases) {
    const CountrySettings settings = country_from_formats(c.d_fmt, c.t_fmt);
    // EXPECT lets the loop go on after a mismatch, and the streamed format tells which row failed.
    EXPECT_EQ(settings.date_order, c.date_order) << c.d_fmt;
    EXPECT_EQ(settings.date_separator, c.date_separator) << c.d_fmt;
    EXPECT_EQ(settings.time_separator, c.time_separator) << c.t_fmt;
  }
}

// The three settings fall back one by one: "%Y%m%d" still gives order 2 while its separator stays
// '-'. "%m/%d" would be order 0 if it were read without a year, so the expected 1 shows that it is
// not. The multibyte separators do not fit the single char of a setting.
TEST(CountryFromFormats, KeepsTheDefaultForWhatCannotBeRead) {
  const FormatCase cases[] = {
      {"", "", 1, '-', ':'},
      {"%x", "%X", 1, '-', ':'},            // unknown conversions
      {"%m/%d", "%H", 1, '-', ':'},         // no year; no minute
      {"%Y%m%d", "%H%M", 2, '-', ':'},      // no separator at all
      {"%%d/%m/%Y", "%H.%S", 1, '-', ':'},  // "%%d" is no day; hour then seconds
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M", 2, '-', ':'},
      {"%d\t%m\t%Y", "%H\n%M", 1, '-', ':'},  // control characters
  };
  for (const FormatCase& c : cases) {
    const CountrySettings settings = country_from_formats(c.d_fmt, c.t_fmt);
    EXPECT_EQ(settings.date_order, c.date_order) << c.d_fmt;
    EXPECT_EQ(settings.date_separator, c.date_separator) << c.d_fmt;
    EXPECT_EQ(settings.time_separator, c.time_separator) << c.t_fmt;
  }
}

// Sets LC_ALL for one test, with LC_TIME and LANG out of the way.
class LocaleEnvironment : public ::testing::Test {
 protected:
  LocaleEnvironment() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(name);
      // The value is copied because the pointer from getenv may not outlive a later change of the
      // environment; nullopt keeps "not set" apart from "set but empty".
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      unsetenv(name);
    }
  }
  // Runs after a failed or skipped test too, so the tests may leave their variables set.
  ~LocaleEnvironment() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  static bool can_load(const char* name) {
    // Asks for the time category alone, and newlocale leaves the locale of the process unchanged.
    locale_t locale = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    freelocale(locale);
    return true;
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(LocaleEnvironment, ReadsTheCountryOfTheLocale) {
  const struct {
    const char* locale;
    const char* variable;
    int date_order;
    char date_separator;
  } cases[] = {
      {"en_US.UTF-8", "LC_ALL", 0, '/'},
      {"de_DE.UTF-8", "LC_TIME", 1, '.'},
      {"fr_FR.UTF-8", "LANG", 1, '/'},
      {"sv_SE.UTF-8", "LC_ALL", 2, '-'},
  };
  for (const auto& c : cases) {
    // The skip returns from the whole test, so the first missing locale also ends the cases after
    // it.
    if (!can_load(c.locale)) GTEST_SKIP() << c.locale << " is not installed";
    setenv(c.variable, c.locale, 1);
    const CountrySettings settings = country_from_environment();
    // Must happen before the next case: a leftover LC_ALL of en_US would override the LC_TIME of
    // de_DE.
    unsetenv(c.variable);
    EXPECT_EQ(settings.date_order, c.date_order) << c.locale;
    EXPECT_EQ(settings.date_separator, c.date_separator) << c.locale;
    EXPECT_EQ(settings.time_separator, ':') << c.locale;
  }
}

TEST_F(LocaleEnvironment, LcAllOverridesLang) {
  if (!can_load("de_DE.UTF-8") || !can_load("en_US.UTF-8")) GTEST_SKIP();
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // '.' can only come from the German locale here: the American one gives '/' and the default is
  // '-'.
  EXPECT_EQ(country_from_environment().date_separator, '.');
}

// The C locale names no country: its "%m/%d/%y" must not become month first.
TEST_F(LocaleEnvironment, NoCountryGivesTheDefaults) {
  for (const char* locale : {"", "C", "POSIX", "C.UTF-8", "xx_XX.no-such-locale"}) {
    // An empty entry sets nothing. LC_ALL is not unset inside the loop, so such an entry meets
    // cleared variables only while it stands ahead of the named locales.
    if (*locale != '\0') setenv("LC_ALL", locale, 1);
    const CountrySettings settings = country_from_environment();
    EXPECT_EQ(settings.date_order, 1) << locale;
    EXPECT_EQ(settings.date_separator, '-') << locale;
    EXPECT_EQ(settings.time_separator, ':') << locale;
  }
}

}  // namespace
}  // namespace kesto
