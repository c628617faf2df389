#include "entry/entry.h"

namespace kesto {

namespace {

bool is_blank(std::uint8_t c) {
  return c <= 0x20;
}
bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool key_earlier(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const auto x = static_cast<std::int8_t>(a[i]);
    const auto y = static_cast<std::int8_t>(b[i]);
    if (x != y) return x < y;
  }
  return false;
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

// Only the last mark counts: if other matter follows it, there is no mark,
// even when an earlier "(A)" would qualify. What may follow is what the
// reader's scanner reads as at most one number, then the end of the line:
// blanks, one or two digits, blanks. So the text is read from its end, and
// only that tail and the mark before it are looked at.
int find_alarm_mark(std::span<const std::uint8_t> text, int* minutes) {
  std::size_t i = text.size();
  while (i > 0 && is_blank(text[i - 1])) --i;
  const std::size_t digits_end = i;
  while (i > 0 && is_digit(text[i - 1]) && digits_end - i < 3) --i;
  const std::size_t digits_start = i;
  if (digits_end - digits_start == 3) return -1;  // three digits in a row are no number
  while (i > 0 && is_blank(text[i - 1])) --i;
  if (i < 3) return -1;
  const std::uint8_t letter = text[i - 2];
  if (text[i - 3] != '(' || (letter != 'A' && letter != 'a') || text[i - 1] != ')') return -1;
  int value = 0;
  for (std::size_t d = digits_start; d < digits_end; ++d) value = value * 10 + (text[d] - '0');
  *minutes = value;
  return static_cast<int>(i - 3);
}

AlarmMark extract_alarm_mark(std::span<const std::uint8_t> text) {
  AlarmMark result{static_cast<int>(text.size()), 0, false};
  int minutes = 0;
  const int start = find_alarm_mark(text, &minutes);
  if (start < 0) return result;
  if (minutes > kMaxAlarmMinutes) {
    result.too_early = true;
    return result;
  }
  result.alarm = static_cast<std::uint8_t>(minutes + 1);
  result.text_length = start;
  return result;
}

int trim_cut_alarm_marks(std::span<const std::uint8_t> text) {
  int length = static_cast<int>(text.size());
  int minutes = 0;
  for (int start;
       (start = find_alarm_mark(text.first(static_cast<std::size_t>(length)), &minutes)) >= 0;) {
    length = start;
  }
  return length;
}

}  // namespace kesto
