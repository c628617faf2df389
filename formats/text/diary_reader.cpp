#include "formats/text/diary_reader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "diary/entry.h"

namespace kesto {

namespace {

constexpr std::int8_t kNone = -1;
constexpr int kMaxMinutesEarly = 59;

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

// 29 February exists only in a leap year; every other day must lie within
// its month. Month and day count from 0.
bool is_valid_date(int year, int month, int day) {
  if (month < 0 || month > 11) return false;
  if (month == 1 && day == 28) return is_leap_year(year);
  return day >= 0 && day <= month_lengths[month];
}

int parse_date_line(FormatContext& ctx) {
  const int a = next_token(ctx);
  next_token(ctx);
  const int b = next_token(ctx);
  next_token(ctx);
  const int year = next_token(ctx);
  const bool shaped = kinds_are(ctx.scanner, {TOKEN_NUMBER, TOKEN_DATE_SEPARATOR, TOKEN_NUMBER,
                                              TOKEN_DATE_SEPARATOR, TOKEN_NUMBER});
  const bool month_first = ctx.country.date_order == 0;
  const int month = (month_first ? a : b) - 1;
  const int day = (month_first ? b : a) - 1;
  if (!shaped || !is_valid_date(year, month, day)) {
    // The previous date stays current for the entry lines that follow.
    ctx.reporter.report_error(MSG_INVALID_DATE);
    return 0;
  }
  ctx.date.year = static_cast<std::int8_t>(year);
  ctx.date.month = static_cast<std::int8_t>(month);
  ctx.date.day = static_cast<std::int8_t>(day);
  ctx.date.hour = kNone;
  ctx.date.minute = kNone;
  return 0;
}

bool is_later_than_last(const DiaryDate& date, int hour, int minute) {
  if (hour != date.hour) return hour > date.hour;
  return minute > date.minute;
}

int store_entry(FormatContext& ctx, std::uint8_t* place, const std::uint8_t* text, int length,
                std::uint8_t alarm, int hour, int minute) {
  int n = std::min(length, static_cast<int>(kMaxEntryText));
  // The text goes back into a file after its last character: when the entry
  // has no alarm, a cut must not end in what would then read as its mark.
  if (n < length && alarm == 0) n = trim_cut_alarm_marks(text, n);
  place[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(n == 0 ? 1 : n);
  place[ENTRY_YEAR] = static_cast<std::uint8_t>(ctx.date.year);
  place[ENTRY_MONTH] = static_cast<std::uint8_t>(ctx.date.month);
  place[ENTRY_DAY] = static_cast<std::uint8_t>(ctx.date.day);
  place[ENTRY_HOUR] = static_cast<std::uint8_t>(hour);
  place[ENTRY_MINUTE] = static_cast<std::uint8_t>(minute);
  place[ENTRY_ALARM] = alarm;
  if (n == 0) {
    place[ENTRY_TEXT] = ' ';
  } else {
    std::memcpy(place + ENTRY_TEXT, text, static_cast<std::size_t>(n));
  }
  // The record is complete before the report, which overwrites the line.
  const int size = place[ENTRY_TEXT_LENGTH] + static_cast<int>(kEntryHeadSize);
  if (length > static_cast<int>(kMaxEntryText)) ctx.reporter.report_warning(MSG_TEXT_TRUNCATED);
  return size;
}

int parse_entry_line(FormatContext& ctx, std::uint8_t* place) {
  if (ctx.date.year == kNone) {
    ctx.reporter.report_error(MSG_NO_DATE);
    return 0;
  }
  const int hour = next_token(ctx);
  next_token(ctx);
  const int minute = next_token(ctx);
  if (ctx.scanner.kinds[0] == TOKEN_END_OF_LINE) return 0;  // blanks only
  const bool shaped = kinds_are(ctx.scanner, {TOKEN_NUMBER, TOKEN_TIME_SEPARATOR, TOKEN_NUMBER});
  if (!shaped || hour >= 24 || (minute != 0 && minute != 30) ||
      !is_later_than_last(ctx.date, hour, minute)) {
    ctx.reporter.report_error(MSG_INVALID_TIME);
    return 0;
  }
  ctx.date.hour = static_cast<std::int8_t>(hour);
  ctx.date.minute = static_cast<std::int8_t>(minute);

  // The scanner stands right after the minute's digits; one space there
  // separates the time from the text, a second one belongs to the text.
  const std::uint8_t* text = ctx.scanner.cursor;
  if (text < ctx.scanner.end && *text == ' ') ++text;
  std::uint8_t alarm = 0;
  const int length =
      extract_alarm_mark(ctx, &alarm, text, static_cast<int>(ctx.scanner.end - text));
  if (length < 0) return 0;  // reported
  return store_entry(ctx, place, text, length, alarm, hour, minute);
}

}  // namespace

int parse_diary_line(FormatContext& ctx, std::uint8_t* place) {
  const int length = std::min<int>(ctx.input_length, static_cast<int>(kPacketSize));
  if (length == 0) return 0;
  start_scan(ctx, length);
  std::replace(ctx.packet, ctx.packet + length, std::uint8_t{'\t'}, std::uint8_t{' '});
  const std::uint8_t first = ctx.packet[0];
  if (first >= 0x21 && first <= 0x7F) return parse_date_line(ctx);
  return parse_entry_line(ctx, place);
}

void start_scan(FormatContext& ctx, int length) {
  const int bounded = std::clamp(length, 0, static_cast<int>(kPacketSize));
  ctx.scanner.cursor = ctx.packet;
  ctx.scanner.end = ctx.packet + bounded;
  ctx.scanner.count = 0;
}

int next_token(FormatContext& ctx) {
  LineScanner& s = ctx.scanner;
  while (s.cursor < s.end && is_blank(*s.cursor)) ++s.cursor;
  if (s.cursor >= s.end) {
    // The cursor stays: every later call sees the end of the line again.
    record_kind(s, TOKEN_END_OF_LINE);
    return 0;
  }
  const std::uint8_t c = *s.cursor++;
  // A character that is both kinds of separator counts as a date separator.
  if (is_date_separator(ctx.country, c)) {
    record_kind(s, TOKEN_DATE_SEPARATOR);
    return 0;
  }
  if (is_time_separator(ctx.country, c)) {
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

int find_alarm_mark(const std::uint8_t* text, int length, int* minutes) {
  int p = length - 1;
  for (; p >= 2; --p) {
    const std::uint8_t letter = text[p - 1];
    if (text[p - 2] == '(' && (letter == 'A' || letter == 'a') && text[p] == ')') break;
  }
  if (p < 2) return -1;

  // Only the last mark is looked at: if other matter follows it, there is
  // no mark, even when an earlier "(A)" would qualify. What may follow is
  // what the scanner reads as at most one number, then the end of the line:
  // blanks, one or two digits, blanks.
  int i = p + 1;
  while (i < length && is_blank(text[i])) ++i;
  int value = 0;
  int digits = 0;
  while (i < length && is_digit(text[i]) && digits < 3) {
    value = value * 10 + (text[i++] - '0');
    ++digits;
  }
  if (digits == 3) return -1;  // three digits in a row are no number
  while (i < length && is_blank(text[i])) ++i;
  if (i < length) return -1;
  *minutes = value;
  return p - 2;
}

int extract_alarm_mark(FormatContext& ctx, std::uint8_t* alarm, const std::uint8_t* text,
                       int length) {
  *alarm = 0;
  int minutes = 0;
  const int start = find_alarm_mark(text, length, &minutes);
  if (start < 0) return length;
  if (minutes > kMaxMinutesEarly) {
    ctx.reporter.report_error(MSG_ALARM_TOO_EARLY);
    return -1;
  }
  *alarm = static_cast<std::uint8_t>(minutes + 1);
  return start;
}

int trim_cut_alarm_marks(const std::uint8_t* text, int length) {
  int minutes = 0;
  for (int start; (start = find_alarm_mark(text, length, &minutes)) >= 0;) length = start;
  return length;
}

}  // namespace kesto
