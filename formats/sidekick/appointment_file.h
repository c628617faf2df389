// A Sidekick appointment file as entries (see entry/entry_file.h).
#pragma once

#include "entry/entry_file.h"
#include "entry/reporter.h"
#include "fileio/file_layer.h"
#include "formats/sidekick/appointment_record.h"

namespace kesto {

class AppointmentFile final : public EntryFile {
 public:
  AppointmentFile(FileLayer& files, Reporter& reporter) : file_(files), reporter_(reporter) {}

  // mode OPEN_READ or OPEN_CREATE. On failure the file layer's status.
  Status open(const char* name, int mode) { return file_.open_binary(name, mode); }

  Status append_next_entry(BlockBuilder& block, bool& at_end) override;
  Status write_entry(const std::uint8_t* entry) override;
  Status commit() override { return file_.close(); }

 private:
  FileHandle file_;
  Reporter& reporter_;
  std::uint8_t record_[kAppointmentRecordSize];
};

}  // namespace kesto
