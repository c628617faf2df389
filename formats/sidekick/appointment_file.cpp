#include "formats/sidekick/appointment_file.h"

#include "formats/sidekick/sidekick_file.h"

namespace kesto {

Status AppointmentFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  const int n =
      file_.files().read_binary(file_.handle(), record_, static_cast<int>(kAppointmentRecordSize));
  if (Status s = file_.after_read(at_end); !s.ok() || at_end) return s;
  return block.append_parsed([&](std::uint8_t* place, std::size_t& appended) {
    return parse_sidekick_record(reporter_, {record_, static_cast<std::size_t>(n)}, place,
                                 appended);
  });
}

Status AppointmentFile::write_entry(const std::uint8_t* entry) {
  const Status s = write_sidekick_entry(file_.files(), file_.handle(), reporter_, entry);
  // A write that failed has closed the file; a report that failed has not.
  if (s.family() == Family::file || s.family() == Family::text_unit) file_.forget();
  return s;
}

}  // namespace kesto
