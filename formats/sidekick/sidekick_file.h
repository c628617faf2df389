// Conversions between entry records and Sidekick appointment records.
#pragma once

#include <cstdint>

#include "formats/format_context.h"
#include "formats/sidekick/appointment_record.h"

namespace kesto {

// Writes one appointment record for the entry to ctx.pc_file with
// write_binary. Entries before 8:00 or after 20:59 are left out with warning
// 9; a text cut to fit with its alarm mark gives warning 6 after the record
// is written. Returns 0, or file_error_code after a failed write.
int write_sidekick_entry(FormatContext& ctx, const std::uint8_t* entry);

// The record just read is in ctx.packet, the bytes read in ctx.input_length.
// Appends at most one entry record (at most 7 + 26 bytes) at place and
// returns the bytes appended; a bad record is reported as an error.
int parse_sidekick_record(FormatContext& ctx, std::uint8_t* place);

}  // namespace kesto
