#include "formats/text/diary_reader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "entry/calendar.h"
#include "entry/entry.h"
#include "formats/text/diary_reader_internal.h"
#include "platform/byte_scan.h"
#include "platform/country.h"
#include "texts/texts.h"

namespace kesto {

namespace {

constexpr std::int8_t kNone = -1;

bool is_blank(std::uint8_t c) {
  return c <= 0x20;
}
bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

void record_kind(LineScanner& scanner, TokenKind kind) {
  // No line needs more than kTokenSlots tokens; further calls are counted
  // only up to the last slot, so nothing is written past the array.
  if (scanner.count < kTokenSlots) scanner.kinds[scanner.count++] = kind;
}

bool kinds_are(const LineScanner& scanner, std::initializer_list<TokenKind> expected) {
  if (scanner.count < expected.size()) return false;
  std::size_t i = 0;
  for (TokenKind kind : expected) {
    if (scanner.kinds[i++] != kind) return false;
  }
  return true;
}

bool is_date_separator(const CountrySettings& country, std::uint8_t c) {
  return c == static_cast<std::uint8_t>(country.date_separator) || c == '/' || c == '-';
}

bool is_time_separator(const CountrySettings& country, std::uint8_t c) {
  return c == static_cast<std::uint8_t>(country.time_separator) || c == '.' || c == ':';
}

std::span<const std::uint8_t> input(const DiaryReader& r) {
  return {r.line, r.line_length};
}

Status parse_date_line(DiaryReader& r) {
  const int a = next_token(r);
  next_token(r);
  const int b = next_token(r);
  next_token(r);
  const int year = next_token(r);
  const bool shaped = kinds_are(r.scanner, {TOKEN_NUMBER, TOKEN_DATE_SEPARATOR, TOKEN_NUMBER,
                                            TOKEN_DATE_SEPARATOR, TOKEN_NUMBER});
  const bool month_first = text_dates_month_first(r.country);
  const int month = (month_first ? a : b) - 1;
  const int day = (month_first ? b : a) - 1;
  if (!shaped || !valid_date(year, month, day)) {
    // The previous date stays current for the entry lines that follow.
    return r.reporter.report_error(MSG_INVALID_DATE, input(r));
  }
  r.date.year = static_cast<std::int8_t>(year);
  r.date.month = static_cast<std::int8_t>(month);
  r.date.day = static_cast<std::int8_t>(day);
  r.date.hour = kNone;
  r.date.minute = kNone;
  return Status{};
}

bool is_later_than_last(const DiaryDate& date, int hour, int minute) {
  if (hour != date.hour) return hour > date.hour;
  return minute > date.minute;
}

Status store_entry(DiaryReader& r, std::uint8_t* place, const std::uint8_t* text, int length,
                   std::uint8_t alarm, int hour, int minute, std::size_t& appended) {
  int n = std::min(length, static_cast<int>(kMaxEntryText));
  // The text goes back into a file after its last character: when the entry
  // has no alarm, a cut must not end in what would then read as its mark.
  if (n < length && alarm == 0) n = trim_cut_alarm_marks({text, static_cast<std::size_t>(n)});
  place[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(n == 0 ? 1 : n);
  place[ENTRY_YEAR] = static_cast<std::uint8_t>(r.date.year);
  place[ENTRY_MONTH] = static_cast<std::uint8_t>(r.date.month);
  place[ENTRY_DAY] = static_cast<std::uint8_t>(r.date.day);
  place[ENTRY_HOUR] = static_cast<std::uint8_t>(hour);
  place[ENTRY_MINUTE] = static_cast<std::uint8_t>(minute);
  place[ENTRY_ALARM] = alarm;
  if (n == 0) {
    place[ENTRY_TEXT] = ' ';
  } else {
    std::memcpy(place + ENTRY_TEXT, text, static_cast<std::size_t>(n));
  }
  // The record is complete before the report.
  appended = place[ENTRY_TEXT_LENGTH] + kEntryHeadSize;
  if (length > static_cast<int>(kMaxEntryText)) {
    return r.reporter.report_warning(MSG_TEXT_TRUNCATED, input(r));
  }
  return Status{};
}

// A number's first digit, as next_token reads it: a digit that is no
// separator of the country's.
bool is_number_start(const CountrySettings& country, std::uint8_t c) {
  return is_digit(c) && !is_date_separator(country, c) && !is_time_separator(country, c);
}

// The time of an entry line in the form the writer gives it, "HH:MM" after
// the blanks: the three tokens that next_token would find there (number,
// time separator, number), recorded as it would record them, without its
// three calls. false, with the scanner untouched, for any other form.
bool scan_usual_time(DiaryReader& r, int& hour, int& minute) {
  LineScanner& s = r.scanner;
  const std::uint8_t* p = s.cursor;
  while (p < s.end && is_blank(*p)) ++p;
  if (s.end - p < 5 || s.count != 0) return false;
  const std::uint8_t separator = p[2];
  const bool usual = is_number_start(r.country, p[0]) && is_digit(p[1]) && !is_blank(separator) &&
                     !is_digit(separator) && !is_date_separator(r.country, separator) &&
                     is_time_separator(r.country, separator) && is_number_start(r.country, p[3]) &&
                     is_digit(p[4]) && (s.end - p == 5 || !is_digit(p[5]));
  if (!usual) return false;
  hour = (p[0] - '0') * 10 + (p[1] - '0');
  minute = (p[3] - '0') * 10 + (p[4] - '0');
  s.kinds[0] = TOKEN_NUMBER;
  s.kinds[1] = TOKEN_TIME_SEPARATOR;
  s.kinds[2] = TOKEN_NUMBER;
  s.count = 3;
  s.cursor = p + 5;
  return true;
}

Status parse_entry_line(DiaryReader& r, std::uint8_t* place, std::size_t& appended) {
  if (r.date.year == kNone) return r.reporter.report_error(MSG_NO_DATE, input(r));
  int hour = 0;
  int minute = 0;
  if (!scan_usual_time(r, hour, minute)) {
    hour = next_token(r);
    next_token(r);
    minute = next_token(r);
  }
  if (r.scanner.kinds[0] == TOKEN_END_OF_LINE) return Status{};  // blanks only
  const bool shaped = kinds_are(r.scanner, {TOKEN_NUMBER, TOKEN_TIME_SEPARATOR, TOKEN_NUMBER});
  if (!shaped || hour >= 24 || (minute != 0 && minute != 30) ||
      !is_later_than_last(r.date, hour, minute)) {
    return r.reporter.report_error(MSG_INVALID_TIME, input(r));
  }
  r.date.hour = static_cast<std::int8_t>(hour);
  r.date.minute = static_cast<std::int8_t>(minute);

  // The scanner stands right after the minute's digits; one space there
  // separates the time from the text, a second one belongs to the text.
  const std::uint8_t* text = r.scanner.cursor;
  if (text < r.scanner.end && *text == ' ') ++text;
  const AlarmMark mark = extract_alarm_mark({text, static_cast<std::size_t>(r.scanner.end - text)});
  if (mark.too_early) return r.reporter.report_error(MSG_ALARM_TOO_EARLY, input(r));
  return store_entry(r, place, text, mark.text_length, mark.alarm, hour, minute, appended);
}

}  // namespace

Status parse_diary_line(DiaryReader& reader, std::span<const std::uint8_t> line,
                        std::uint8_t* place, std::size_t& appended) {
  appended = 0;
  if (line.empty()) return Status{};
  start_scan(reader, line);
  const std::uint8_t first = reader.line[0];
  if (first >= 0x21 && first <= 0x7F) return parse_date_line(reader);
  return parse_entry_line(reader, place, appended);
}

void start_scan(DiaryReader& reader, std::span<const std::uint8_t> line) {
  const std::size_t length = std::min(line.size(), kLongestLineParsed);
  // A line without a tab (the usual) is read where it is.
  const std::uint8_t* from = line.data();
  if (find_either(from, length, '\t', '\t') == length) {
    reader.line = from;
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      reader.copy[i] = from[i] == '\t' ? std::uint8_t{' '} : from[i];
    }
    reader.line = reader.copy;
  }
  reader.line_length = length;
  reader.scanner.cursor = reader.line;
  reader.scanner.end = reader.line + length;
  reader.scanner.count = 0;
}

int next_token(DiaryReader& reader) {
  LineScanner& s = reader.scanner;
  while (s.cursor < s.end && is_blank(*s.cursor)) ++s.cursor;
  if (s.cursor >= s.end) {
    // The cursor stays: every later call sees the end of the line again.
    record_kind(s, TOKEN_END_OF_LINE);
    return 0;
  }
  const std::uint8_t c = *s.cursor++;
  // A character that is both kinds of separator counts as a date separator.
  if (is_date_separator(reader.country, c)) {
    record_kind(s, TOKEN_DATE_SEPARATOR);
    return 0;
  }
  if (is_time_separator(reader.country, c)) {
    record_kind(s, TOKEN_TIME_SEPARATOR);
    return 0;
  }
  if (!is_digit(c)) {
    record_kind(s, TOKEN_OTHER);
    return 0;
  }
  int value = c - '0';
  if (s.cursor < s.end && is_digit(*s.cursor)) value = value * 10 + (*s.cursor++ - '0');
  if (s.cursor < s.end && is_digit(*s.cursor)) {
    // Three digits in a row are no number (a four-digit year is refused).
    record_kind(s, TOKEN_OTHER);
    return 0;
  }
  record_kind(s, TOKEN_NUMBER);
  return value;
}

}  // namespace kesto
