// How the converters and the merge report a problem with one entry. The
// offending input (a line, a record, an entry's text, a merge pair) is
// handed over with the report; the warnings log shows and logs it. Message
// numbers are those of the text sets (texts/texts.h); the merge, which
// stands below them, names its one warning by a call of its own.
#pragma once

#include <cstdint>
#include <span>

#include "link/status.h"

namespace kesto {

class Reporter {
 public:
  // A warning: the entry was stored altered or left out; the request goes
  // on. Returns ok, or why the request must end (the log failed).
  virtual Status report_warning(int message, std::span<const std::uint8_t> input) = 0;
  // An error: the entry cannot be read. The 17th error of a request is
  // neither shown nor logged and gives Status::abort(ABORT_DIARY_ERRORS).
  virtual Status report_error(int message, std::span<const std::uint8_t> input) = 0;
  // A warning of the merge: the join of two entries at the same time (a
  // and b, whole records) cut b's text. It is the text sets' "Text
  // truncated", with the join's input (join_input, entry/entry_combine.h).
  virtual Status report_cut_join(std::span<const std::uint8_t> a,
                                 std::span<const std::uint8_t> b) = 0;

 protected:
  ~Reporter() = default;
};

}  // namespace kesto
