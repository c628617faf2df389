// Text for a person's terminal. What a file, a server or a calendar holds may
// carry control characters; written raw, an escape sequence in an entry text
// retitles, clears or reprograms the terminal, and a bidirectional override
// makes a line read otherwise than it is. Every program shows such text
// through visible_text at the point where it is printed, in one form:
//
//   control characters U+0000..U+001F and U+007F      \xHH  (ESC "\x1b", DEL "\x7f")
//   C1 controls U+0080..U+009F, and the bidirectional
//   embeddings, overrides and isolates U+202A..U+202E
//   and U+2066..U+2069                                \uHHHH ("\u009b", "\u202e")
//   each byte that is not part of well-formed UTF-8   \xHH  (HH from 80 to ff)
//
// (lower-case hexadecimal digits). Everything else, backslashes included,
// is shown as it is: the form is for reading, not for taking back. The bytes
// stored in files and sent on the link are never passed through it.
#pragma once

#include <string>
#include <string_view>

namespace kesto {

// Whether a line feed is shown as "\x0a" (a text quoted within one line) or
// stays one (console text made of whole lines, each ending in a line feed).
enum class LineFeeds { shown, kept };

// The UTF-8 text (or any bytes) in the visible form above; the result is
// well-formed UTF-8 with no control character but, with LineFeeds::kept,
// the line feed.
std::string visible_text(std::string_view utf8, LineFeeds line_feeds = LineFeeds::shown);

// Code page 437 text converted to UTF-8 (cp437_to_utf8), then made visible.
// Bytes 1..31 and 127, which DOS drew as the symbols of code page 437
// (smileys, card suits, arrows), are controls to a Linux terminal and are
// shown as \xHH like every other control character.
std::string visible_cp437(std::string_view cp437, LineFeeds line_feeds = LineFeeds::shown);

}  // namespace kesto
