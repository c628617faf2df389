// A Sidekick appointment file as entries (see entry/entry_file.h).
#pragma once

#include "entry/entry_file.h"
#include "entry/reporter.h"
#include "fileio/binary_file.h"
#include "formats/sidekick/appointment_record.h"

namespace kesto {

class AppointmentFile final : public EntryFile {
 public:
  AppointmentFile(FileLayer& files, Reporter& reporter) : file_(files), reporter_(reporter) {}

  // On failure the file layer's status.
  Status open(const char* name, OpenMode mode) { return file_.open(name, mode); }

  Status append_next_entry(BlockBuilder& block, bool& at_end) override;
  Status write_entry(const std::uint8_t* entry) override;
  Status commit() override { return file_.close(); }

 private:
  BinaryFile file_;
  Reporter& reporter_;
  std::uint8_t record_[kAppointmentRecordSize];
};

}  // namespace kesto
