// The text diary reader: the lines of a text diary file to entry records.
// Each line is checked; a bad one is reported through ctx.reporter and gives
// no record.
#pragma once

#include <cstdint>

#include "formats/format_context.h"

namespace kesto {

// The line is in ctx.packet (1..256 bytes, a zero byte after it), its length
// in ctx.input_length; tabs become spaces in place. Appends at most one
// record (at most 7 + 64 bytes) at place and returns the bytes appended.
int parse_diary_line(FormatContext& ctx, std::uint8_t* place);

// Scanner over the first length bytes of packet.
void start_scan(FormatContext& ctx, int length);
// The next token: its value for a number, 0 for any other kind; records the kind.
int next_token(FormatContext& ctx);

// Looks for the last "(A)" or "(a)" in text[0..length) followed by nothing
// but blanks and at most one number of one or two digits. When found, stores
// minutes + 1 in *alarm and returns the length before the "("; otherwise
// *alarm = 0 and the result is length. A number of 60..99 reports error 5
// and gives -1.
int extract_alarm_mark(FormatContext& ctx, std::uint8_t* alarm, const std::uint8_t* text,
                       int length);

// The mark that extract_alarm_mark would take in text[0..length): the
// index of its "(" and its minutes (0..99), or -1 when there is none.
int find_alarm_mark(const std::uint8_t* text, int length, int* minutes);

// The length to keep of a text of an entry without an alarm that has been
// cut to length characters: a cut that ends in what the reader would take
// as an alarm mark (a mark the whole text did not have there) loses that
// mark too, and so on, so the kept text reads back with no alarm.
int trim_cut_alarm_marks(const std::uint8_t* text, int length);

}  // namespace kesto
