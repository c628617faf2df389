#include "formats/sidekick/appointment_file.h"

#include "formats/sidekick/sidekick_file.h"

namespace kesto {

Status AppointmentFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  at_end = false;
  FileLayer& files = file_.files();
  const int n =
      files.read_binary(file_.handle(), record_, static_cast<int>(kAppointmentRecordSize));
  if (files.file_error) {
    file_.forget();  // the file layer has closed it
    if (files.file_error_code != FILE_END) return files.failure();
    at_end = true;
    return Status{};
  }
  if (Status s = block.keep_reserve(); !s.ok()) return s;
  std::size_t appended = 0;
  const Status s = parse_sidekick_record(reporter_, {record_, static_cast<std::size_t>(n)},
                                         block.end(), appended);
  block.commit(appended);
  if (!s.ok()) return s;
  return block.check_room(0);
}

Status AppointmentFile::write_entry(const std::uint8_t* entry) {
  const Status s = write_sidekick_entry(file_.files(), file_.handle(), reporter_, entry);
  // A write that failed has closed the file; a report that failed has not.
  if (s.family() == Family::file || s.family() == Family::text_unit) file_.forget();
  return s;
}

}  // namespace kesto
