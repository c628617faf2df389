#include "formats/sidekick/appointment_file.h"

#include "formats/sidekick/sidekick_file.h"

namespace kesto {

Status AppointmentFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  const ReadResult got = file_.read(record_, kAppointmentRecordSize);
  at_end = got.at_end;
  if (!got.status.ok() || at_end) return got.status;
  return block.append_parsed([&](std::uint8_t* place, std::size_t& appended) {
    return parse_sidekick_record(reporter_, {record_, got.count}, place, appended);
  });
}

// A write that fails has closed the file; a report that fails leaves it
// open, and the file's end abandons it.
Status AppointmentFile::write_entry(const std::uint8_t* entry) {
  return write_sidekick_entry(file_, reporter_, entry);
}

}  // namespace kesto
