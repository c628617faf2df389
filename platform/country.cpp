#include "platform/country.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace kesto {

namespace {

// One piece of a strftime format: a conversion letter or a literal byte.
struct Token {
  bool conversion;
  char c;
};

// The conversions that stand for others, written out so that only the plain
// ones need to be understood below.
std::string_view expansion_of(char conversion) {
  switch (conversion) {
    case 'D':
      return "%m/%d/%y";
    case 'F':
      return "%Y-%m-%d";
    case 'T':
      return "%H:%M:%S";
    case 'R':
      return "%H:%M";
    case 'r':
      return "%I:%M:%S %p";
    default:
      return {};
  }
}

bool is_flag(char c) {
  return c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || (c >= '1' && c <= '9') ||
         c == 'E' || c == 'O';
}

void tokenize(std::string_view format, std::vector<Token>& tokens, bool expand) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      tokens.push_back({false, format[i]});
      continue;
    }
    // glibc flags, a width and the E and O modifiers do not change what is shown.
    std::size_t j = i + 1;
    while (j < format.size() && is_flag(format[j])) ++j;
    if (j == format.size()) return;  // a format cut short: nothing more to read
    const char conversion = format[j];
    i = j;
    if (conversion == '%') {
      tokens.push_back({false, '%'});
    } else if (expand && !expansion_of(conversion).empty()) {
      tokenize(expansion_of(conversion), tokens, false);
    } else {
      tokens.push_back({true, conversion});
    }
  }
}

enum class DatePart { none, day, month, year };

DatePart date_part(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
      return DatePart::day;
    case 'm':
    case 'b':
    case 'B':
    case 'h':
      return DatePart::month;
    case 'y':
    case 'Y':
    case 'C':
    case 'G':
    case 'g':
      return DatePart::year;
    default:
      return DatePart::none;
  }
}

bool is_hour(char conversion) {
  return conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l';
}

// The first literal between tokens[from] and tokens[to], if it is a printable
// ASCII character; a byte of a multibyte character is no usable separator.
std::optional<char> separator_between(const std::vector<Token>& tokens, std::size_t from,
                                      std::size_t to) {
  for (std::size_t i = from + 1; i < to; ++i) {
    if (tokens[i].conversion) return std::nullopt;
    const char c = tokens[i].c;
    return c >= ' ' && c <= '~' ? std::optional<char>(c) : std::nullopt;
  }
  return std::nullopt;
}

void read_date_format(std::string_view d_fmt, CountrySettings& settings) {
  std::vector<Token> tokens;
  tokenize(d_fmt, tokens, true);
  std::vector<std::size_t> positions;  // of the date conversions
  bool seen[4] = {};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const DatePart part = tokens[i].conversion ? date_part(tokens[i].c) : DatePart::none;
    if (part == DatePart::none) continue;
    positions.push_back(i);
    seen[static_cast<int>(part)] = true;
  }
  const bool whole_date = seen[static_cast<int>(DatePart::day)] &&
                          seen[static_cast<int>(DatePart::month)] &&
                          seen[static_cast<int>(DatePart::year)];
  if (!whole_date) return;
  switch (date_part(tokens[positions[0]].c)) {
    case DatePart::month:
      settings.date_order = 0;
      break;
    case DatePart::day:
      settings.date_order = 1;
      break;
    default:
      settings.date_order = 2;
      break;
  }
  if (auto separator = separator_between(tokens, positions[0], positions[1])) {
    settings.date_separator = *separator;
  }
}

void read_time_format(std::string_view t_fmt, CountrySettings& settings) {
  std::vector<Token> tokens;
  tokenize(t_fmt, tokens, true);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].conversion || !is_hour(tokens[i].c)) continue;
    std::size_t next = i + 1;
    while (next < tokens.size() && !tokens[next].conversion) ++next;
    if (next == tokens.size() || tokens[next].c != 'M') return;
    if (auto separator = separator_between(tokens, i, next)) settings.time_separator = *separator;
    return;
  }
}

// C.UTF-8 and its spellings are the C locale with another character set: no
// country has been chosen.
bool is_c_locale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

// The name that newlocale(LC_TIME_MASK, "") looks up, by the C library's
// rule: the first of LC_ALL, LC_TIME and LANG that is set and not empty.
std::string_view requested_time_locale() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

std::string_view time_locale_name(locale_t locale) {
#ifdef _NL_LOCALE_NAME
  const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale);
  return name != nullptr ? name : "";
#else
  (void)locale;
  return requested_time_locale();
#endif
}

}  // namespace

CountrySettings country_from_formats(std::string_view d_fmt, std::string_view t_fmt) {
  CountrySettings settings;
  read_date_format(d_fmt, settings);
  read_time_format(t_fmt, settings);
  return settings;
}

CountrySettings country_from_environment() {
  // A C locale chooses no country, so nothing need be loaded for it: for
  // C.UTF-8 the C library would read its alias table and the locale's
  // files (a tenth of kesto-ical's start-up) only to give C's formats.
  if (is_c_locale(requested_time_locale())) return CountrySettings{};
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return CountrySettings{};
  CountrySettings settings;
  if (!is_c_locale(time_locale_name(locale))) {
    settings = country_from_formats(nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale));
  }
  freelocale(locale);
  return settings;
}

}  // namespace kesto
