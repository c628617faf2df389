// The warnings log: every report about an entry goes to the console and to
// KESTO.LOG with the input that it concerns. KESTO.LOG is created at the
// first report of a request and written in place, through the file layer's
// buffer: its lines reach the disk when the buffer fills, at flush() and at
// close(). A request flushes the log before anything its reports decide is
// done (a PC file put in place, a block or status screen sent), so that a
// log that cannot be written ends it as an unbuffered write would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "entry/reporter.h"
#include "fileio/text_file.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

inline constexpr const char* kLogFileName = "KESTO.LOG";
inline constexpr std::uint8_t kMaxErrors = 16;  // the 17th error ends the request

class WarningsLog final : public Reporter {
 public:
  WarningsLog(Platform& platform, FileLayer& files, const TextState& texts)
      : platform_(platform), texts_(texts), log_(files) {}
  WarningsLog(const WarningsLog&) = delete;
  WarningsLog& operator=(const WarningsLog&) = delete;

  // Counts the report (99, then 255 for more), ends the request at the 17th
  // error, creates KESTO.LOG at the first report of a request, then prints
  // and logs the input (every byte outside 32..126 as a full stop) and the
  // prefix with the message. A log that cannot be created or written: the
  // file layer's failure, which ends the request.
  Status report_warning(int message, std::span<const std::uint8_t> input) override;
  Status report_error(int message, std::span<const std::uint8_t> input) override;
  // The merge's cut join: warning MSG_TEXT_TRUNCATED with the join's input.
  Status report_cut_join(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override;

  std::uint8_t warning_count() const { return warning_count_; }
  std::uint8_t error_count() const { return error_count_; }
  // A new request: no reports yet.
  void reset_counts() {
    warning_count_ = 0;
    error_count_ = 0;
  }
  bool is_open() const { return log_.is_open(); }
  // Puts the lines held back on the disk, if the log is open. A full disk or
  // write error then is the failure of the write that met it: -70 or -68
  // (its message shown), the log gone.
  Status flush();
  // Closes KESTO.LOG if it is open (a failed close shows its message).
  void close();

 private:
  enum class Kind { warning, error };
  Status report(Kind kind, int message, std::span<const std::uint8_t> input);
  Status open();
  Status write_line(const std::uint8_t* bytes, std::size_t length);

  Platform& platform_;
  const TextState& texts_;
  TextFile log_;  // KESTO.LOG while a request's reports go to it
  std::uint8_t warning_count_ = 0;
  std::uint8_t error_count_ = 0;
};

}  // namespace kesto
