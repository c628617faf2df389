// The text diary writer: entry records to the lines of a text diary file.
//
// Date line, 12 characters: two digits, date_separator, two digits,
// date_separator, two-digit year, a space, the weekday's first three letters
// (messages 10..16, English in every text set). Day first unless date_order
// is 0. Entry line: two spaces, hh ":" mm, a space, the text, the alarm mark.
#pragma once

#include <cstdint>

#include "formats/format_context.h"

namespace kesto {

// Writes the entry's date line when its date differs from the last one
// written or its time is not later than that of the entry line written last
// under that date line, then its entry line, through write_text into
// ctx.pc_file. An LF, CR or Ctrl-Z of the text is written as a space, and
// the entry is then reported with warning 4 ("Bad entry format").
// Returns 0, or file_error_code after a failed write (the file is closed
// then, and after a failed date line no entry line is written).
int write_diary_entry(FormatContext& ctx, const std::uint8_t* entry);

// Weekday of date's year, month and day (current_date), 0 Sunday .. 6 Saturday, counted from
// 31 December 1899. Never reads outside month_lengths, whatever month holds.
int day_of_week(const DiaryDate& date);

// Writes the alarm mark of the entry at place: nothing for alarm 0, "(A)" for
// minutes 0, "(A)" and two digits otherwise. Returns 0, 3 or 5.
int append_alarm_mark(const std::uint8_t* entry, std::uint8_t* place, int minutes);

// Writes '0' + n / 10 and '0' + n % 10 (100 gives ":0").
void put_two_digits(int n, std::uint8_t* place);

}  // namespace kesto
