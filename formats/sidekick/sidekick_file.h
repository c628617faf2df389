// Conversions between entry records and Sidekick appointment records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "entry/reporter.h"
#include "fileio/binary_file.h"
#include "formats/sidekick/appointment_record.h"

namespace kesto {

// Writes one appointment record for the entry to the binary file open for
// writing. Entries before 8:00 or after 20:59 are left out with warning 9; a
// text cut to fit with its alarm mark gives warning 6 after the record is
// written (both with the entry's text as the input). Returns ok, the failure
// of the write (the file closed), or a failed report's status.
Status write_sidekick_entry(BinaryFile& file, Reporter& reporter, const std::uint8_t* entry);

// record holds the bytes of one read (31, or fewer at the end of a damaged
// file). Appends at most one entry record (at most 7 + 26 bytes) at place;
// appended is its size. A bad record is reported as an error, with the
// record as the input.
Status parse_sidekick_record(Reporter& reporter, std::span<const std::uint8_t> record,
                             std::uint8_t* place, std::size_t& appended);

}  // namespace kesto
