// The text diary writer: entry records to the lines of a text diary file.
//
// Date line, 12 characters: two digits, date_separator, two digits,
// date_separator, two-digit year, a space, the weekday's first three letters
// (messages 10..16, English in every text set). Day first unless date_order
// is 0. Entry line: two spaces, hh ":" mm, a space, the text, the alarm mark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry/reporter.h"
#include "fileio/text_file.h"
#include "formats/text/diary_date.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

// The longest entry line: two spaces, hh:mm, a space, 255 text bytes, a
// five-byte alarm mark. Lines of 256 bytes or more are refused by write_line.
inline constexpr std::size_t kEntryLineHead = 8;
inline constexpr std::size_t kLongestEntryLine = kEntryLineHead + 255 + 5;  // 268

// What the writer of one file works with. date starts with no date written.
struct DiaryWriter {
  TextFile& file;  // open for writing
  Reporter& reporter;
  const TextState& texts;          // the weekday names
  const CountrySettings& country;  // date_order, date_separator
  DiaryDate date{};                // current_date and last_time of the lines written
};

// Writes the entry's date line when its date differs from the last one
// written or its time is not later than that of the entry line written last
// under that date line, then its entry line, through write_line. An LF, CR
// or Ctrl-Z of the text is written as a space, and the entry is then
// reported with warning 4 ("Bad entry format"), its text as the input.
// Returns ok, the failure of a write (the file layer has closed the file
// then, and after a failed date line no entry line is written), or the
// status of a report that failed.
Status write_diary_entry(DiaryWriter& writer, const std::uint8_t* entry);

// Weekday of date's year, month and day (current_date), 0 Sunday .. 6
// Saturday: the entry calendar's weekday (entry/calendar.h) of the bytes
// the fields hold, whatever they hold.
int day_of_week(const DiaryDate& date);

}  // namespace kesto
