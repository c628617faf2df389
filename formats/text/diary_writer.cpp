#include "formats/text/diary_writer.h"

#include <algorithm>
#include <cstring>

#include "diary/entry.h"

namespace kesto {

namespace {

constexpr int kDateLineLength = 12;
constexpr int kEntryLineHead = 8;  // two spaces, hh, ":", mm, a space
constexpr int kWeekdayLength = 3;
constexpr int kNoDate = -1;

// The diary date state holds signed bytes; a handheld record's fields are
// unsigned bytes, so both are compared and counted as the bytes they are.
std::uint8_t as_byte(std::int8_t value) {
  return static_cast<std::uint8_t>(value);
}
std::int8_t as_signed(std::uint8_t value) {
  return static_cast<std::int8_t>(value);
}

bool same_date(const DiaryDate& date, const std::uint8_t* entry) {
  // A date line has been written only once current_date holds a year: a
  // record whose three bytes happen to be 255 must still get its date line
  // as the first entry of a file.
  if (date.year == kNoDate && date.month == kNoDate && date.day == kNoDate) return false;
  return as_byte(date.year) == entry[ENTRY_YEAR] && as_byte(date.month) == entry[ENTRY_MONTH] &&
         as_byte(date.day) == entry[ENTRY_DAY];
}

// The first three characters of the weekday's message; a shorter message is
// padded with spaces so that the line keeps its 12 columns.
void put_weekday(const TextState& texts, int weekday, std::uint8_t* place) {
  const char* name = texts.message_table[MSG_SUNDAY + weekday];
  int i = 0;
  for (; name != nullptr && i < kWeekdayLength && name[i] != '\0'; ++i) {
    place[i] = static_cast<std::uint8_t>(name[i]);
  }
  for (; i < kWeekdayLength; ++i) place[i] = ' ';
}

// The reader takes an entry line only when its time is later than the last
// time it took under the same date line. The times written under one date
// line therefore rise strictly, in the reader's signed order; last_time is
// the time of the entry line written last under the current date line.
bool later_than_last(const DiaryDate& date, const std::uint8_t* entry) {
  const int hour = as_signed(entry[ENTRY_HOUR]);
  const int minute = as_signed(entry[ENTRY_MINUTE]);
  if (hour != date.hour) return hour > date.hour;
  return minute > date.minute;
}

int write_date_line(FormatContext& ctx, const std::uint8_t* entry) {
  std::uint8_t* line = ctx.packet;
  const bool month_first = ctx.country.date_order == 0;
  const int month = entry[ENTRY_MONTH] + 1;
  const int day = entry[ENTRY_DAY] + 1;
  put_two_digits(month_first ? month : day, line);
  line[2] = static_cast<std::uint8_t>(ctx.country.date_separator);
  put_two_digits(month_first ? day : month, line + 3);
  line[5] = static_cast<std::uint8_t>(ctx.country.date_separator);
  ctx.date.year = as_signed(entry[ENTRY_YEAR]);
  ctx.date.month = as_signed(entry[ENTRY_MONTH]);
  ctx.date.day = as_signed(entry[ENTRY_DAY]);
  ctx.date.hour = kNoDate;
  ctx.date.minute = kNoDate;
  put_two_digits(entry[ENTRY_YEAR], line + 6);
  line[8] = ' ';
  put_weekday(ctx.texts, day_of_week(ctx.date), line + 9);
  ctx.files.write_text(ctx.pc_file, line, kDateLineLength);
  return ctx.files.file_error ? ctx.files.file_error_code : 0;
}

// Makes the entry's text the current input, so that a warning shows it.
void show_entry_text(FormatContext& ctx, const std::uint8_t* entry) {
  const std::size_t length = entry[ENTRY_TEXT_LENGTH];
  std::memcpy(ctx.packet, entry + ENTRY_TEXT, length);
  ctx.input_length = static_cast<std::uint16_t>(length);
}

int write_entry_line(FormatContext& ctx, const std::uint8_t* entry) {
  std::uint8_t* line = ctx.packet;
  const int text_length = entry[ENTRY_TEXT_LENGTH];
  line[0] = ' ';
  line[1] = ' ';
  put_two_digits(entry[ENTRY_HOUR], line + 2);
  line[4] = ':';
  put_two_digits(entry[ENTRY_MINUTE], line + 5);
  line[7] = ' ';
  // At most 8 + 255 + 5 = 268 bytes, well inside the packet buffer. Lines of
  // 256 bytes or more are refused by write_text as a failed write.
  std::uint8_t* text = line + kEntryLineHead;
  std::memcpy(text, entry + ENTRY_TEXT, static_cast<std::size_t>(text_length));
  // A line end or a Ctrl-Z in the text would split the line or end the file
  // when it is read back, and every entry after it would be lost: each such
  // byte is written as a space, which the reader takes as the blank it was.
  bool altered = false;
  for (int i = 0; i < text_length; ++i) {
    if (is_line_structure_byte(text[i])) {
      text[i] = ' ';
      altered = true;
    }
  }
  std::uint8_t* mark = text + text_length;
  const int mark_length = append_alarm_mark(entry, mark, entry[ENTRY_ALARM] - 1);
  ctx.files.write_text(ctx.pc_file, line, kEntryLineHead + text_length + mark_length);
  if (ctx.files.file_error) return ctx.files.file_error_code;
  ctx.date.hour = as_signed(entry[ENTRY_HOUR]);
  ctx.date.minute = as_signed(entry[ENTRY_MINUTE]);
  if (altered) {
    show_entry_text(ctx, entry);
    ctx.reporter.report_warning(MSG_BAD_ENTRY_FORMAT);
  }
  return 0;
}

}  // namespace

int write_diary_entry(FormatContext& ctx, const std::uint8_t* entry) {
  static_assert(kPacketSize >= kEntryLineHead + 255 + 5, "the longest entry line must fit");
  // A new date line also when the entry is not later than the last one
  // under the current date line (the same time twice, or an unsorted block),
  // so that the reader takes every line of the file.
  if (!same_date(ctx.date, entry) || !later_than_last(ctx.date, entry)) {
    const int result = write_date_line(ctx, entry);
    if (result != 0) return result;
  }
  return write_entry_line(ctx, entry);
}

int day_of_week(const DiaryDate& date) {
  // The fields are read as the unsigned bytes a handheld record may hold, and
  // the count is kept in an int, so any year 0..255 gives a weekday of the
  // same calendar continued (years 0..99 need no more than 16 bits).
  const int year = as_byte(date.year);
  const int month = as_byte(date.month);
  const bool leap = is_leap_year(year);
  unsigned n = as_byte(date.day) + 1u;
  for (int y = year - 1; y >= 0; --y) n += is_leap_year(y) ? 366u : 365u;
  // Months past December have no length; only the months below
  // min(month, 12) are counted, so the table is never read outside.
  for (int m = std::min(month, 12) - 1; m >= 0; --m) {
    n += static_cast<unsigned>(month_lengths[m] + 1);
    if (m == 1 && leap) ++n;
  }
  return static_cast<int>(n % 7u);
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

void put_two_digits(int n, std::uint8_t* place) {
  place[0] = static_cast<std::uint8_t>('0' + n / 10);
  place[1] = static_cast<std::uint8_t>('0' + n % 10);
}

}  // namespace kesto
