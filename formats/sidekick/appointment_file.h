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
  static constexpr std::size_t kChunkRecords = 64;

  // Until a whole record is in the chunk (or the file has no more): the
  // bytes not yet taken move to its start, and reads fill the rest.
  Status fill_chunk();

  BinaryFile file_;
  Reporter& reporter_;
  // The records read and not yet taken: chunk_[taken_, held_).
  std::uint8_t chunk_[kChunkRecords * kAppointmentRecordSize];
  std::size_t taken_ = 0;
  std::size_t held_ = 0;
  bool file_ended_ = false;  // a read gave 0 bytes: the chunk holds all that is left
};

}  // namespace kesto
