// iCalendar content lines written as text, in the form libical writes
// them, without building libical's component tree: a line ends in CR LF
// and is folded within 75 octets (a fold is CR LF and a space), never
// inside a UTF-8 sequence; TEXT values are escaped (RFC 5545, 3.3.11).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesto::ical {

// Appends the content line (without its line end) folded, and its CR LF.
// Where the line is folded follows libical's writer: at the last ";", ":"
// or space within the first 74 octets, else at the last UTF-8 boundary
// within 75; so a calendar written here is byte for byte the one libical
// writes, except that no fold ever falls between the CR and the LF of a
// line's end (libical's does, for a piece of 73 octets left to write).
void append_content_line(std::string& out, std::string_view line);

// Appends a TEXT value escaped as libical escapes it: "\" before "\", ";"
// and ",", a line feed as "\n". The value holds no other control character.
void append_text_value(std::string& out, std::string_view utf8);

// "19870312T090000Z": the UTC date and time of seconds since 1970, as
// libical writes a DATE-TIME in UTC; "00000000T000000" outside the years
// 0 to 3000, which libical does not write either.
std::string utc_date_time(std::int64_t seconds);

}  // namespace kesto::ical
