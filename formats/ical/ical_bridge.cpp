// What the bridge's header declares beside export and import: its reports,
// and MERGE's merge on blocks held as bytes.
#include "formats/ical/ical_bridge.h"

#include "entry/block.h"
#include "entry/merge.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

std::string text_of(std::span<const std::uint8_t> record) {
  return cp437_to_utf8(entry_of(record.data()).text);
}

// Takes the merge's reports as the bridge's: a cut join by the name of B's text.
class JoinReports final : public Reporter {
 public:
  explicit JoinReports(std::vector<Report>& reports) : reports_(reports) {}
  // The merge reports nothing but cut joins.
  Status report_warning(int, std::span<const std::uint8_t>) override { return Status{}; }
  Status report_error(int, std::span<const std::uint8_t>) override { return Status{}; }
  Status report_cut_join(std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b) override {
    reports_.push_back(
        {text_of(b), "joined with \"" + text_of(a) +
                         "\" at the same time; the joined text was cut to 64 bytes"});
    return Status{};
  }

 private:
  std::vector<Report>& reports_;
};

}  // namespace

std::string report_line(const Report& report) {
  if (report.event.empty()) return report.reason;
  return "\"" + report.event + "\": " + report.reason;
}

MergeResult merge_into(std::span<const std::uint8_t> diary,
                       std::span<const std::uint8_t> incoming) {
  MergeResult result;
  Block merged;
  BlockBuilder out(merged, nullptr);
  JoinReports reporter(result.reports);
  MergeCounts counts;
  // The merge fails only for its size (or the heap's end): nothing is kept then.
  if (!merge_blocks(diary, incoming, out, reporter, &counts).ok()) {
    result.error = "the merged diary would exceed " + std::to_string(kMaxBuiltBlockSize) +
                   " bytes, the most one diary holds";
    return result;
  }
  result.block.assign(merged.bytes().begin(), merged.bytes().end());
  result.added = counts.added;
  result.changed = counts.changed;
  return result;
}

}  // namespace kesto::ical
