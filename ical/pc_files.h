// PC diary files of both kinds, named by host paths, read and written as
// the server reads and writes them (the entry files of formats/, the block
// builder, the sort) through the file layer, with a console reporter of the
// converter's own. What failed is said in the converter's words, with the
// host path; the file layer's own console messages are the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "entry/block.h"
#include "entry/entry_file.h"
#include "entry/reporter.h"
#include "fileio/file_layer.h"
#include "formats/ical/ical_bridge.h"
#include "formats/text/diary_date.h"
#include "platform/file_lock.h"
#include "platform/posix_platform.h"
#include "texts/texts.h"

namespace kesto::ical {

// The real platform, with one drive (K:) set to the directory of the host
// file at hand, so that a host path reaches the file layer as a DOS name.
class HostPlatform : public PosixPlatform {
 public:
  std::optional<std::string> get_env(const char* name) override;
  // The DOS name of the host path, or nothing for a name that a DOS name
  // cannot carry (a "\" in it, no file name).
  std::optional<std::string> dos_name(const std::string& host_path);

 private:
  std::string drive_directory_;
};

// Prints each report on the standard error output: the input it concerns,
// then the prefix and the message. The 17th error of a reading (counted from
// start_reading) is not shown and stops it.
class ConsoleReporter final : public Reporter {
 public:
  ConsoleReporter(Platform& platform, const TextState& texts)
      : platform_(platform), texts_(texts) {}
  Status report_warning(int message, std::span<const std::uint8_t> input) override;
  Status report_error(int message, std::span<const std::uint8_t> input) override;
  Status report_cut_join(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) override;
  void start_reading() { errors_before_ = errors; }
  std::size_t warnings = 0;
  std::size_t errors = 0;
  bool quiet = false;  // counts, but prints nothing

 private:
  void print(int prefix, int message, std::span<const std::uint8_t> input);
  Platform& platform_;
  const TextState& texts_;
  std::size_t errors_before_ = 0;
};

class PcFiles {
 public:
  PcFiles();
  PcFiles(const PcFiles&) = delete;
  PcFiles& operator=(const PcFiles&) = delete;

  enum class Outcome { ok, missing, failed };
  struct Read {
    Outcome status = Outcome::failed;
    BlockBytes block;  // sorted, as RECEIVE sends it
  };
  // Reads the whole file, as a RECEIVE does. Errors in it are printed, and
  // fail the reading once the file has been read.
  Read read(const std::string& host_path, bool sidekick);
  // The same reading into block, sorted, without a copy of its bytes (read's
  // status; block's contents count only with Outcome::ok).
  Outcome read(const std::string& host_path, bool sidekick, Block& block);
  // Writes the block as a TRANSMIT does. The old file stays as it was unless
  // the whole new one was written. False after a failure (printed: a full
  // disk or the file-size limit as such).
  bool write(const std::string& host_path, bool sidekick, std::span<const std::uint8_t> block);
  // Writes bytes to a file by the same safe replacement.
  bool write_bytes(const std::string& host_path, std::string_view bytes);
  // The same, piece by piece: open_bytes makes the replacement, write_piece
  // adds to it, close_bytes puts it in the file's place. The old file stays
  // as it was unless close_bytes succeeded; after a failure (said), or when
  // PcFiles ends first, the new one is gone. One such file at a time.
  bool open_bytes(const std::string& host_path);
  bool write_piece(std::string_view bytes);
  bool close_bytes();

  // While quiet, nothing is printed (reports are counted all the same): for
  // a file of the converter's own, such as the round trip that tells what a
  // PC file keeps of entries.
  void set_quiet(bool quiet) {
    quiet_ = quiet;
    reporter_.quiet = quiet;
  }

  std::size_t warnings() const { return reporter_.warnings; }
  void forget_warnings(std::size_t n) { reporter_.warnings -= n; }
  std::size_t errors() const { return reporter_.errors; }
  HostPlatform& platform() { return platform_; }
  // False when the text units could not be loaded (their failure text has
  // been printed): nothing can be converted.
  bool ready() const { return ready_; }

 private:
  void say(const std::string& utf8);
  // The PC file of its kind under its DOS name, opened; the file layer's
  // status.
  Status open(const std::string& dos_name, bool sidekick, OpenMode mode,
              std::unique_ptr<EntryFile>& file);
  // Why a write or a close failed, for a message.
  std::string write_failure(int dos_error, bool disk_full) const;

  HostPlatform platform_;
  std::string output_path_;  // of open_bytes
  int output_handle_ = -1;
  TextState texts_;
  FileLayer files_{platform_, texts_, FileLayer::Messages::left_to_caller};
  ConsoleReporter reporter_{platform_, texts_};
  CountrySettings country_;
  bool ready_ = false;
  bool quiet_ = false;
};

// How long kesto-ical waits for the lock of a PC file (or of a vdir) that
// another program holds.
inline constexpr int kPcFileLockWaitMs = 60000;

// Takes the lock of the PC file at host_path (the one that the server's
// requests on it take, platform/file_lock.h), or works under the one that a
// parent handed down (KESTO_LOCK_FD): one try, then, while another holds it,
// a line that says so (shown: the name as the user gave it) and a wait of up
// to kPcFileLockWaitMs. False, after a line that ends with nothing_done
// ("nothing synced"), when it cannot be had.
bool lock_pc_file(const std::string& host_path, const std::string& shown,
                  const std::string& nothing_done, DiskCalls& calls, FileLock& lock);

// A directory of the converter's own for a PC file that comes from standard
// input, goes to standard output or is only written to be read back;
// removed with its contents at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  bool ok() const { return !path_.empty(); }
  std::string file() const { return path_ + "/diary"; }

 private:
  std::string path_;
};

}  // namespace kesto::ical
