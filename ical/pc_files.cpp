#include "ical/pc_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "entry/entry_combine.h"
#include "entry/sort.h"
#include "fileio/binary_file.h"
#include "fileio/text_file.h"
#include "formats/sidekick/appointment_record.h"
#include "formats/sidekick/sidekick_file.h"
#include "formats/text/diary_reader.h"
#include "formats/text/diary_writer.h"
#include "platform/dos_errors.h"
#include "platform/terminal_text.h"
#include "texts/texts.h"

namespace kesto::ical {
namespace {

constexpr const char* kDriveVariable = "KSDRIVE_K";
constexpr const char* kDrive = "K:/";
constexpr std::size_t kBlockStep = 20000;   // first size and growth of the block read
constexpr std::size_t kBlockReserve = 512;  // free room kept for the next record
constexpr std::size_t kMaxErrors = 16;      // the 17th error ends the reading

}  // namespace

std::optional<std::string> HostPlatform::get_env(const char* name) {
  if (std::string_view(name) == kDriveVariable) return drive_directory_;
  return PosixPlatform::get_env(name);
}

std::optional<std::string> HostPlatform::dos_name(const std::string& host_path) {
  // The end of the path's chain of symbolic links (which need not exist):
  // the file there is read and replaced, and the links keep naming it.
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(host_path, error);
  if (error) path = std::filesystem::absolute(host_path);
  const std::string file = path.filename().string();
  if (file.empty() || file == "." || file == ".." || file.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  drive_directory_ = path.parent_path().string();
  return kDrive + file;
}

Status ConsoleReporter::report_warning(int message, std::span<const std::uint8_t> input) {
  ++warnings;
  print(MSG_WARNING_PREFIX, message, input);
  return Status{};
}

Status ConsoleReporter::report_error(int message, std::span<const std::uint8_t> input) {
  ++errors;
  if (errors - errors_before_ > kMaxErrors) return Status::abort(ABORT_DIARY_ERRORS);
  print(MSG_ERROR_PREFIX, message, input);
  return Status{};
}

Status ConsoleReporter::report_cut_join(std::span<const std::uint8_t> a,
                                        std::span<const std::uint8_t> b) {
  std::uint8_t input[kLongestJoinInput];
  return report_warning(MSG_TEXT_TRUNCATED, {input, join_input(a, b, input)});
}

void ConsoleReporter::print(int prefix, int message, std::span<const std::uint8_t> input) {
  if (quiet) return;
  // The input as the user typed it, its control characters shown as full stops.
  std::string line(reinterpret_cast<const char*>(input.data()), input.size());
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '.';
  }
  platform_.write_stderr(line + "\n" + texts_.message_table[prefix] + " " +
                         texts_.message_table[message] + "\n");
}

PcFiles::PcFiles() {
  texts_.platform = &platform_;
  texts_.language = 0;
  ready_ = use_text_set(texts_).ok() && load_error_texts(texts_).ok();
  country_ = platform_.read_country();
}

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kesto-ical-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void PcFiles::say(const std::string& utf8) {
  if (quiet_) return;
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

PcFiles::Read PcFiles::read(const std::string& host_path, bool sidekick) {
  Read result;
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return result;
  }
  TextFile text(files_);
  BinaryFile binary(files_);
  const kesto::Status opened =
      sidekick ? binary.open(name->c_str(), OPEN_READ) : text.open(name->c_str(), OPEN_READ);
  if (!opened.ok()) {
    if (opened.dos_error() == kDosFileNotFound) {
      result.status = Outcome::missing;
    } else {
      say(host_path + ": cannot be opened: " + dos_error_text(texts_, opened.dos_error()));
    }
    return result;
  }
  const std::size_t errors_before = reporter_.errors;
  reporter_.start_reading();
  DiaryReader reader{country_, reporter_};
  BlockBytes block(kBlockStep);
  std::uint8_t input[kTextBufferSize];
  std::size_t used = 0;
  bool too_big = false;
  while (true) {
    const ReadResult got = sidekick ? binary.read(input, kAppointmentRecordSize)
                                    : text.read_line(input, kTextBufferSize);
    if (got.at_end) break;
    if (!got.status.ok()) {
      say(host_path + ": cannot be read");
      return result;
    }
    if (block.size() < used + kBlockReserve) block.resize(block.size() + kBlockStep);
    const std::span<const std::uint8_t> line{input, got.count};
    std::size_t appended = 0;
    // A report fails only for the 17th error, which ends the reading.
    const kesto::Status parsed =
        sidekick ? parse_sidekick_record(reporter_, line, block.data() + used, appended)
                 : parse_diary_line(reader, line, block.data() + used, appended);
    used += appended;
    too_big = used + 1 > kMaxBuiltBlockSize;
    if (too_big || !parsed.ok()) break;
  }
  // A failed close has said so; what was read stands.
  static_cast<void>(sidekick ? binary.close() : text.close());
  if (too_big) {
    say(host_path + ": more entries than one diary holds (" + std::to_string(kMaxBuiltBlockSize) +
        " bytes)");
    return result;
  }
  const std::size_t errors = reporter_.errors - errors_before;
  if (errors != 0) {
    say(host_path + ": " + (errors > kMaxErrors ? "more than 16" : std::to_string(errors)) +
        " error(s) in the PC file; nothing converted");
    return result;
  }
  block[used++] = 0;
  block.resize(used);
  result.block = sorted_block(block);
  result.status = Outcome::ok;
  return result;
}

bool PcFiles::write(const std::string& host_path, bool sidekick,
                    std::span<const std::uint8_t> block) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return false;
  }
  TextFile text(files_);
  BinaryFile binary(files_);
  const kesto::Status opened =
      sidekick ? binary.open(name->c_str(), OPEN_CREATE) : text.open(name->c_str(), OPEN_CREATE);
  if (!opened.ok()) return false;  // the file layer has printed why
  DiaryWriter writer{text, reporter_, texts_, country_};
  for (std::span<const std::uint8_t> record : records_of(block)) {
    const kesto::Status written = sidekick ? write_sidekick_entry(binary, reporter_, record.data())
                                           : write_diary_entry(writer, record.data());
    // A file not closed is abandoned: the old file stays.
    if (!written.ok()) return false;
  }
  return (sidekick ? binary.close() : text.close()).ok();
}

bool PcFiles::write_bytes(const std::string& host_path, std::string_view bytes) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that can be written");
    return false;
  }
  const OpenResult created = platform_.create_file(name->c_str(), CreateKind::replace);
  if (!created.ok()) {
    say(host_path + ": cannot be created: " + dos_error_text(texts_, created.dos_error));
    return false;
  }
  const IoResult written = platform_.write_file(created.handle, bytes.data(), bytes.size());
  if (!written.ok() || written.count != bytes.size()) {
    say(host_path + ": cannot be written: " + dos_error_text(texts_, written.dos_error));
    platform_.discard_file(created.handle);
    return false;
  }
  if (const DosResult closed = platform_.close_file(created.handle); !closed.ok()) {
    say(host_path + ": cannot be closed: " + dos_error_text(texts_, closed.dos_error));
    return false;
  }
  return true;
}

}  // namespace kesto::ical

namespace kesto::ical {

bool lock_pc_file(const std::string& host_path, const std::string& shown,
                  const std::string& nothing_done, DiskCalls& calls, FileLock& lock) {
  const auto say = [](const std::string& utf8) {
    std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
  };
  LockResult locked = lock.acquire_path(host_path, 0, &calls);
  if (locked == LockResult::busy) {
    say("waiting for " + shown + ": a KESTO server or another kesto-ical is using it");
    locked = lock.acquire_path(host_path, kPcFileLockWaitMs, &calls);
  }
  if (locked == LockResult::locked) return true;
  say(shown + (locked == LockResult::busy
                   ? ": still in use after " + std::to_string(kPcFileLockWaitMs / 1000) + " s; " +
                         nothing_done
                   : ": its lock cannot be taken: " + std::string(std::strerror(errno)) + "; " +
                         nothing_done));
  return false;
}

}  // namespace kesto::ical
