/*
 * Turns what a user types for a diary entry (date, time, text, alarm) into the values an entry
 * record stores, or into a message that says what is wrong. Dates and times are trimmed, split
 * into digit groups, checked for length and only then converted and range-checked; text is
 * converted to code page 437 first and judged in that form. Each parser writes error only when it
 * returns nullopt, and none depends on another having run.
 */
#include "tallymate/entry_input.h"

#include <charconv>
#include <vector>

#include "entry/calendar.h"
#include "platform/country.h"
#include "platform/cp437.h"

namespace kesto::tallymate {
namespace {

// No month has a day beyond this, so parse_date takes a larger one as a sign of fields in another
// order. With the day first, 87-03-12 reads as day 87 of month 3, and the message then adds the
// expected form.
constexpr int kLongestMonth = 31;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Splits "12-03-87" into its numbers, each 1..max_digits digits, at single
// separator characters accepted by is_separator.
template <class IsSeparator>
std::optional<std::vector<std::string_view>> split_numbers(std::string_view text,
                                                           IsSeparator is_separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the end of the text closes the last
  // number just as a separator does. An empty number is refused, which covers empty text, a
  // leading or trailing separator and two in a row. The parts are views into text and live no
  // longer than its characters.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i == start) return std::nullopt;
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (!is_digit(text[i])) {
      return std::nullopt;
    }
  }
  return parts;
}

// Expects a few digits only: the callers check the group lengths first. A number too large for int
// would leave value at 0 unnoticed.
int number_of(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// The length of the UTF-8 sequence that lead starts, 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF, so
  // these start no sequence; nor do the continuation bytes 0x80 to 0xBF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Fills from the right, so short values get leading zeros and digits beyond the width are dropped.
std::string hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

// Why utf8 has no code page 437 form: its first character that code page
// 437 lacks, or its first byte that is no UTF-8.
std::string why_not_cp437(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = sequence_length(lead);
    const std::string_view character = utf8.substr(i, n);
    // The mask keeps the payload bits of the lead byte, and each continuation byte adds six more.
    // For E2 82 AC, n is 3: E2 gives 2, then 0x82, then 0x20AC.
    unsigned code = n == 1 ? lead : lead & (0x7Fu >> n);
    // substr stops at the end of the text, so a sequence cut short shows up as fewer than n bytes.
    bool well_formed = n != 0 && character.size() == n;
    for (std::size_t k = 1; well_formed && k < n; ++k) {
      const auto next = static_cast<unsigned char>(character[k]);
      well_formed = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    if (!well_formed) return "the text holds the byte \\x" + hex(lead, 2) + ", which is no UTF-8";
    if (!utf8_to_cp437(character)) {
      return "the text holds '" + std::string(character) + "' (U+" +
             hex(code, code > 0xFFFFF  ? 6
                       : code > 0xFFFF ? 5
                                       : 4) +
             "), which the handheld's character set (code page 437) lacks";
    }
    // n is at least 1 here, because a lead byte that starts no sequence has already returned; the
    // loop therefore always advances.
    i += n;
  }
  // Reached when each character converts by itself although the caller found no form for the
  // whole.
  return "the text holds a character that the handheld's character set (code page 437) lacks";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Makes the same month-first choice as parse_date, so the form shown in a message is one the
// parser accepts.
std::string date_form(const CountrySettings& country) {
  const std::string separator(1, country.date_separator);
  return text_dates_month_first(country) ? "MM" + separator + "DD" + separator + "YY"
                                         : "DD" + separator + "MM" + separator + "YY";
}

std::optional<EntryDate> parse_date(std::string_view text, const CountrySettings& country,
                                    std::string& error) {
  const std::string_view date = trimmed(text);
  const auto parts = split_numbers(date, [&](char c) {
    return c == country.date_separator || c == '/' || c == '-' || c == '.';
  });
  if (!parts || parts->size() != 3) {
    error = "'" + std::string(text) + "' is not a date (" + date_form(country) + ", or YYYY-MM-DD)";
    return std::nullopt;
  }
  // The order of the text diary's date lines, which the server writes under
  // the same locale: a date copied from a diary file reads as the same day.
  std::string_view day, month, year;
  // Four digits in front mean year, month, day whatever the country's order is.
  if ((*parts)[0].size() == 4) {
    year = (*parts)[0];
    month = (*parts)[1];
    day = (*parts)[2];
  } else if (text_dates_month_first(country)) {
    month = (*parts)[0];
    day = (*parts)[1];
    year = (*parts)[2];
  } else {
    day = (*parts)[0];
    month = (*parts)[1];
    year = (*parts)[2];
  }
  // Limits the digit groups before number_of converts them.
  if (day.size() > 2 || month.size() > 2 || (year.size() != 2 && year.size() != 4)) {
    error = "'" + std::string(text) +
            "' is not a date: day and month take 1 or 2 digits, the year 2 or 4";
    return std::nullopt;
  }
  int full_year = number_of(year);
  if (year.size() == 2) full_year += kFirstYear;
  if (full_year < kFirstYear || full_year > kLastYear) {
    error = "the year " + std::to_string(full_year) + " lies outside 1900-1999";
    return std::nullopt;
  }
  // The record counts month and day from 0, so a typed 0 becomes -1 and is refused below.
  const int m = number_of(month) - 1;
  const int d = number_of(day) - 1;
  const int y = full_year - kFirstYear;
  if (m < 0 || m > 11) {
    error = "there is no month " + std::string(month);
    return std::nullopt;
  }
  if (!valid_date(y, m, d)) {
    error = "there is no day " + std::string(day) + " in month " + std::to_string(m + 1) + " of " +
            std::to_string(full_year);
    // A year where the day stands: the order of the locale's date lines is
    // not the one typed.
    if (d >= kLongestMonth) error += ": a date is " + date_form(country) + ", or YYYY-MM-DD";
    return std::nullopt;
  }
  return EntryDate{static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(m),
                   static_cast<std::uint8_t>(d)};
}

std::optional<EntryTime> parse_time(std::string_view text, const CountrySettings& country,
                                    std::string& error) {
  const auto parts = split_numbers(
      trimmed(text), [&](char c) { return c == ':' || c == '.' || c == country.time_separator; });
  // The hour may have one digit, the minute must have two: 9:30 passes, 9:5 does not.
  if (!parts || parts->size() != 2 || (*parts)[0].size() > 2 || (*parts)[1].size() != 2) {
    error = "'" + std::string(text) + "' is not a time (HH:MM)";
    return std::nullopt;
  }
  const int hour = number_of((*parts)[0]);
  const int minute = number_of((*parts)[1]);
  if (hour > 23 || minute > 59) {
    error = "'" + std::string(text) + "' is not a time of day";
    return std::nullopt;
  }
  // Comes after the range check so that 12:75 is called no time of day, while 12:15 is told about
  // the half hour.
  if (minute != 0 && minute != 30) {
    error = "the time " + std::string(trimmed(text)) +
            " is off the half hour: diary entries lie on :00 or :30";
    return std::nullopt;
  }
  return EntryTime{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
}

std::optional<std::string> parse_text(std::string_view utf8, std::string& error) {
  std::optional<std::string> cp437 = utf8_to_cp437(utf8);
  if (!cp437) {
    error = why_not_cp437(utf8);
    return std::nullopt;
  }
  if (cp437->empty()) {
    error = "the text is empty";
    return std::nullopt;
  }
  // Looks at the converted bytes, since those are what the entry stores.
  for (char c : *cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      error = "the text holds a control character (a line break or tab)";
      return std::nullopt;
    }
  }
  // Counts code page 437 bytes, one per character, so an accented letter that takes two bytes in
  // UTF-8 counts once.
  if (cp437->size() > kMaxEntryText) {
    error = "the text is " + std::to_string(cp437->size()) +
            " characters long; the diary keeps at most " + std::to_string(kMaxEntryText);
    return std::nullopt;
  }
  return cp437;
}

std::optional<std::uint8_t> parse_alarm(int minutes, std::string& error) {
  if (minutes < 0 || minutes > kMaxAlarmMinutes) {
    error = "an alarm is 0 to " + std::to_string(kMaxAlarmMinutes) + " minutes early, not " +
            std::to_string(minutes);
    return std::nullopt;
  }
  // Shifted by one because byte 0 means no alarm: 0 minutes is stored as 1, 15 as 16 and 59 as 60.
  // alarm_minutes undoes this.
  return static_cast<std::uint8_t>(minutes + 1);
}

}  // namespace kesto::tallymate
