#include "formats/text/diary_writer.h"

#include <algorithm>
#include <cstring>

#include "entry/calendar.h"
#include "entry/entry.h"
#include "platform/country.h"

namespace kesto {

namespace {

constexpr int kDateLineLength = 12;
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

Status write_date_line(DiaryWriter& w, const std::uint8_t* entry) {
  std::uint8_t line[kDateLineLength];
  const bool month_first = text_dates_month_first(w.country);
  const int month = entry[ENTRY_MONTH] + 1;
  const int day = entry[ENTRY_DAY] + 1;
  put_two_digits(month_first ? month : day, line);
  line[2] = static_cast<std::uint8_t>(w.country.date_separator);
  put_two_digits(month_first ? day : month, line + 3);
  line[5] = static_cast<std::uint8_t>(w.country.date_separator);
  w.date.year = as_signed(entry[ENTRY_YEAR]);
  w.date.month = as_signed(entry[ENTRY_MONTH]);
  w.date.day = as_signed(entry[ENTRY_DAY]);
  w.date.hour = kNoDate;
  w.date.minute = kNoDate;
  put_two_digits(entry[ENTRY_YEAR], line + 6);
  line[8] = ' ';
  put_weekday(w.texts, day_of_week(w.date), line + 9);
  return w.file.write_line(line, kDateLineLength);
}

Status write_entry_line(DiaryWriter& w, const std::uint8_t* entry) {
  std::uint8_t line[kLongestEntryLine + 2];  // room for the line end
  const int text_length = entry[ENTRY_TEXT_LENGTH];
  line[0] = ' ';
  line[1] = ' ';
  put_two_digits(entry[ENTRY_HOUR], line + 2);
  line[4] = ':';
  put_two_digits(entry[ENTRY_MINUTE], line + 5);
  line[7] = ' ';
  // Lines of 256 bytes or more are refused by write_bare_line as a failed write.
  std::uint8_t* text = line + kEntryLineHead;
  std::memcpy(text, entry + ENTRY_TEXT, static_cast<std::size_t>(text_length));
  // A line end or a Ctrl-Z in the text would split the line or end the file
  // when it is read back, and every entry after it would be lost: each such
  // byte is written as a space, which the reader takes as the blank it was.
  // The look comes first, without a branch per byte (so the compiler can
  // take many bytes at once); such bytes are rare.
  unsigned found = 0;
  for (int i = 0; i < text_length; ++i) {
    const std::uint8_t c = text[i];
    found |= static_cast<unsigned>((c == '\n') | (c == '\r') | (c == 0x1A));
  }
  const bool altered = found != 0;
  if (altered) std::replace_if(text, text + text_length, is_line_structure_byte, ' ');
  std::uint8_t* mark = text + text_length;
  const int mark_length = append_alarm_mark(entry, mark, entry[ENTRY_ALARM] - 1);
  const auto length = kEntryLineHead + static_cast<std::size_t>(text_length + mark_length);
  // The text holds no LF and the mark ends in no CR: the line is bare.
  if (Status s = w.file.write_bare_line(line, length); !s.ok()) return s;
  w.date.hour = as_signed(entry[ENTRY_HOUR]);
  w.date.minute = as_signed(entry[ENTRY_MINUTE]);
  if (altered) {
    return w.reporter.report_warning(MSG_BAD_ENTRY_FORMAT,
                                     {entry + ENTRY_TEXT, entry[ENTRY_TEXT_LENGTH]});
  }
  return Status{};
}

}  // namespace

Status write_diary_entry(DiaryWriter& writer, const std::uint8_t* entry) {
  // A new date line also when the entry is not later than the last one
  // under the current date line (the same time twice, or an unsorted block),
  // so that the reader takes every line of the file.
  if (!same_date(writer.date, entry) || !later_than_last(writer.date, entry)) {
    if (Status s = write_date_line(writer, entry); !s.ok()) return s;
  }
  return write_entry_line(writer, entry);
}

int day_of_week(const DiaryDate& date) {
  // The fields are read as the unsigned bytes a handheld record may hold.
  return weekday(as_byte(date.year), as_byte(date.month), as_byte(date.day));
}

}  // namespace kesto
