#include "formats/sidekick/appointment_file.h"

#include <algorithm>
#include <cstring>

#include "formats/sidekick/sidekick_file.h"

namespace kesto {

// The records come a chunk at a time (one read of the platform's for many),
// and go out in the same order, with
// the same entries, reports and failures, as one read a record gave them: a
// read error comes after every whole record before it, a short last record
// is handed over by itself, and the end closes the file.
Status AppointmentFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  at_end = false;
  if (Status s = fill_chunk(); !s.ok()) return s;
  if (taken_ == held_) {
    const ReadResult end = file_.end_of_file();
    at_end = end.at_end;
    return end.status;
  }
  const std::uint8_t* record = chunk_ + taken_;
  const std::size_t count = std::min(held_ - taken_, kAppointmentRecordSize);
  taken_ += count;
  return block.append_parsed([&](std::uint8_t* place, std::size_t& appended) {
    return parse_sidekick_record(reporter_, {record, count}, place, appended);
  });
}

Status AppointmentFile::fill_chunk() {
  while (held_ - taken_ < kAppointmentRecordSize && !file_ended_) {
    std::memmove(chunk_, chunk_ + taken_, held_ - taken_);
    held_ -= taken_;
    taken_ = 0;
    const ReadResult got = file_.read_some(chunk_ + held_, sizeof chunk_ - held_);
    if (!got.status.ok()) return got.status;
    held_ += got.count;
    file_ended_ = got.count == 0;
  }
  return Status{};
}

// A write that fails has closed the file; a report that fails leaves it
// open, and the file's end abandons it.
Status AppointmentFile::write_entry(const std::uint8_t* entry) {
  return write_sidekick_entry(file_, reporter_, entry);
}

}  // namespace kesto
