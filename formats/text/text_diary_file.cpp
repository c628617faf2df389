#include "formats/text/text_diary_file.h"

namespace kesto {

TextDiaryFile::TextDiaryFile(FileLayer& files, Reporter& reporter, const TextState& texts,
                             const CountrySettings& country)
    : file_(files), reader_{country, reporter}, writer_{file_, reporter, texts, country} {}

Status TextDiaryFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  const std::uint8_t* line = nullptr;
  const ReadResult got = file_.read_next_line(line_, line);
  at_end = got.at_end;
  if (!got.status.ok() || at_end) return got.status;
  return block.append_parsed([&](std::uint8_t* place, std::size_t& appended) {
    return parse_diary_line(reader_, {line, got.count}, place, appended);
  });
}

// A write that fails has closed the file; a report that fails leaves it
// open, and the file's end abandons it.
Status TextDiaryFile::write_entry(const std::uint8_t* entry) {
  return write_diary_entry(writer_, entry);
}

}  // namespace kesto
