#include "entry/entry.h"

namespace kesto {

namespace {

constexpr int kMaxMinutesEarly = 59;

bool is_blank(std::uint8_t c) {
  return c <= 0x20;
}
bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// What follows a mark's ")": true when it is nothing but blanks, or blanks
// around one number of one or two digits (minutes, -1 for none).
bool is_mark_tail(std::span<const std::uint8_t> tail, int& minutes) {
  std::size_t i = 0;
  while (i < tail.size() && is_blank(tail[i])) ++i;
  minutes = -1;
  if (i == tail.size()) return true;
  if (!is_digit(tail[i])) return false;
  int value = tail[i++] - '0';
  if (i < tail.size() && is_digit(tail[i])) value = value * 10 + (tail[i++] - '0');
  // Three digits in a row are no number.
  if (i < tail.size() && is_digit(tail[i])) return false;
  while (i < tail.size() && is_blank(tail[i])) ++i;
  if (i != tail.size()) return false;
  minutes = value;
  return true;
}

}  // namespace

bool entry_earlier(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = ENTRY_YEAR; i < ENTRY_YEAR + kKeySize; ++i) {
    // Key bytes compare as signed numbers: a year byte of 128 or more lies
    // before year 0. Valid fields are all below 128, where nothing changes.
    const auto x = static_cast<std::int8_t>(a[i]);
    const auto y = static_cast<std::int8_t>(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

void put_two_digits(int n, std::uint8_t* place) {
  place[0] = static_cast<std::uint8_t>('0' + n / 10);
  place[1] = static_cast<std::uint8_t>('0' + n % 10);
}

int append_alarm_mark(const std::uint8_t* entry, std::uint8_t* place, int minutes) {
  if (entry[ENTRY_ALARM] == 0) return 0;
  place[0] = '(';
  place[1] = 'A';
  place[2] = ')';
  if (minutes == 0) return 3;
  put_two_digits(minutes, place + 3);
  return 5;
}

AlarmMark extract_alarm_mark(std::span<const std::uint8_t> text) {
  const int length = static_cast<int>(text.size());
  AlarmMark result{length, 0, false};
  int p = length - 1;
  for (; p >= 2; --p) {
    const std::uint8_t letter = text[p - 1];
    if (text[p - 2] == '(' && (letter == 'A' || letter == 'a') && text[p] == ')') break;
  }
  if (p < 2) return result;

  // Only the last mark is looked at: if other matter follows it, the text
  // is kept whole, even when an earlier "(A)" would qualify.
  int minutes = -1;
  if (!is_mark_tail(text.subspan(static_cast<std::size_t>(p + 1)), minutes)) return result;
  if (minutes > kMaxMinutesEarly) {
    result.too_early = true;
    return result;
  }
  result.alarm = static_cast<std::uint8_t>(minutes < 0 ? 1 : minutes + 1);
  result.text_length = p - 2;
  return result;
}

}  // namespace kesto
