#include "formats/text/text_diary_file.h"

namespace kesto {

namespace {
constexpr int kLongestLineRead = static_cast<int>(kTextBufferSize);
}  // namespace

TextDiaryFile::TextDiaryFile(FileLayer& files, Reporter& reporter, const TextState& texts,
                             const CountrySettings& country)
    : file_(files), reader_{country, reporter}, writer_{files, -1, reporter, texts, country} {}

Status TextDiaryFile::open(const char* name, int mode) {
  Status s = file_.open_text(name, mode);
  if (s.ok()) writer_.handle = file_.handle();
  return s;
}

Status TextDiaryFile::append_next_entry(BlockBuilder& block, bool& at_end) {
  const int n = file_.files().read_text_line(file_.handle(), line_, kLongestLineRead);
  if (Status s = file_.after_read(at_end); !s.ok() || at_end) return s;
  return block.append_parsed([&](std::uint8_t* place, std::size_t& appended) {
    return parse_diary_line(reader_, {line_, static_cast<std::size_t>(n)}, place, appended);
  });
}

Status TextDiaryFile::write_entry(const std::uint8_t* entry) {
  const Status s = write_diary_entry(writer_, entry);
  // A write that failed has closed the file; a report that failed has not.
  if (s.family() == Family::file || s.family() == Family::text_unit) file_.forget();
  return s;
}

Status TextDiaryFile::commit() {
  return file_.close();
}

}  // namespace kesto
