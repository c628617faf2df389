// A text diary file as entries (see entry/entry_file.h).
#pragma once

#include "entry/entry_file.h"
#include "entry/reporter.h"
#include "fileio/text_file.h"
#include "formats/text/diary_reader.h"
#include "formats/text/diary_writer.h"

namespace kesto {

class TextDiaryFile final : public EntryFile {
 public:
  TextDiaryFile(FileLayer& files, Reporter& reporter, const TextState& texts,
                const CountrySettings& country);

  // On failure the file layer's status.
  Status open(const char* name, OpenMode mode) { return file_.open(name, mode); }

  Status append_next_entry(BlockBuilder& block, bool& at_end) override;
  Status write_entry(const std::uint8_t* entry) override;
  Status commit() override { return file_.close(); }

 private:
  TextFile file_;
  DiaryReader reader_;
  DiaryWriter writer_;
  std::uint8_t line_[kTextBufferSize];
};

}  // namespace kesto
