// The reader's line scanner, open to its tests.
#pragma once

#include <cstdint>
#include <span>

#include "formats/text/diary_reader.h"

namespace kesto {

// Makes line (cut to kLongestLineParsed bytes, tabs as spaces) the reader's
// line and sets the scanner over its first length bytes. A line without a
// tab is read in place: its bytes must stay while it is parsed.
void start_scan(DiaryReader& reader, std::span<const std::uint8_t> line);
// The next token: its value for a number, 0 for any other kind; records the kind.
int next_token(DiaryReader& reader);

}  // namespace kesto
