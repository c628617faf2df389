/*
 * Turns a host path into a name on drive K: and reads or writes that file through the DOS file
 * layer. A reading gathers the entries into a block, stops on damage, then sorts; a writing fills
 * a replacement that takes the old file's place at commit or close. Both share one platform, whose
 * K: directory changes with the file at hand, and one reporter, whose counts run on from file to
 * file. Raw bytes go out through one open handle: open, pieces, close. Callers that need the file
 * to themselves take its lock first, waiting if another program holds it.
 */
#include "ical/pc_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "entry/block.h"
#include "entry/entry_combine.h"
#include "entry/entry_file.h"
#include "entry/sort.h"
#include "formats/sidekick/appointment_file.h"
#include "formats/text/text_diary_file.h"
#include "platform/dos_errors.h"
#include "platform/terminal_text.h"
#include "texts/texts.h"

namespace kesto::ical {
namespace {

constexpr const char* kDriveVariable = "KSDRIVE_K";
constexpr const char* kDrive = "K:/";
constexpr std::size_t kMaxErrors = 16;  // the 17th error ends the reading
// What kesto-ical says of a write that found no room. The server tells the
// handheld -70 and shows DOS error 8's text, "Insufficient memory", as DOS
// did; that would mislead here.
constexpr const char* kDiskFull = "the disk is full (or the file-size limit is reached)";

// The family is compared too, since a DOS error may carry the same number as an abort code.
bool is_abort(const kesto::Status& s, std::int16_t code) {
  return s.family() == Family::abort && s.code() == code;
}

}  // namespace

// Answers for drive K: from the directory that dos_name stored, so a variable of that name in the
// real environment has no effect. Other names go to the real environment.
std::optional<std::string> HostPlatform::get_env(const char* name) {
  if (std::string_view(name) == kDriveVariable) return drive_directory_;
  return PosixPlatform::get_env(name);
}

namespace {

// The end of the path's chain of symbolic links, which need not exist (the
// file there is read and replaced, and the links keep naming it): the
// path's real path when it exists (what weakly_canonical gives then, without
// loading the file-system library's code for it), else weakly_canonical's.
std::string link_end(const std::string& host_path) {
  // With a null buffer realpath allocates the result, hence the free. It fails for a file still to
  // be created, and the code below then resolves as much of the path as exists.
  if (char* real = ::realpath(host_path.c_str(), nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(host_path, error);
  if (error) path = std::filesystem::absolute(host_path);
  return path.string();
}

}  // namespace

// Sets K: as a side effect: "/data/cal/diary.txt" stores "/data/cal" and returns "K:/diary.txt".
// The name is good until the next call, which may point K: elsewhere, so call this again before
// opening another file.
std::optional<std::string> HostPlatform::dos_name(const std::string& host_path) {
  const std::string path = link_end(host_path);
  // As std::filesystem::path splits it: the part past the last "/" (none:
  // no file name), and what comes before, "/" for the root.
  const std::size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // Checked before drive_directory_ is changed, so a refused path leaves the former drive in
  // place. A backslash would be read as a directory separator in a DOS name.
  if (file.empty() || file == "." || file == ".." || file.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  // For "/diary.txt" the slash is at 0 and substr would give an empty directory, so the root is
  // spelled out.
  drive_directory_ = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  return kDrive + file;
}

// Returns success, so a warning lets the reading go on; the count decides later what the caller
// makes of it.
Status ConsoleReporter::report_warning(int message, std::span<const std::uint8_t> input) {
  ++warnings;
  print(MSG_WARNING_PREFIX, message, input);
  return Status{};
}

// Counts first, then compares: the 16th error gives 16 > 16, false, and is printed; the 17th
// returns the abort. It stays in the count, which is how PcFiles::read knows that there were more
// than 16.
Status ConsoleReporter::report_error(int message, std::span<const std::uint8_t> input) {
  ++errors;
  if (errors - errors_before_ > kMaxErrors) return Status::abort(ABORT_DIARY_ERRORS);
  print(MSG_ERROR_PREFIX, message, input);
  return Status{};
}

Status ConsoleReporter::report_cut_join(std::span<const std::uint8_t> a,
                                        std::span<const std::uint8_t> b) {
  // join_input fills this buffer and returns the length used. The buffer need only last for the
  // call, as the report is printed before report_warning returns.
  std::uint8_t input[kLongestJoinInput];
  return report_warning(MSG_TEXT_TRUNCATED, {input, join_input(a, b, input)});
}

void ConsoleReporter::print(int prefix, int message, std::span<const std::uint8_t> input) {
  if (quiet) return;
  // The input as the user typed it, its control characters shown as full stops.
  std::string line(reinterpret_cast<const char*>(input.data()), input.size());
  for (char& c : line) {
    // Plain char may be signed: byte 0xE9 would then be negative, pass as less than 32 and be
    // shown as a full stop.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '.';
  }
  platform_.write_stderr(line + "\n" + texts_.message_table[prefix] + " " +
                         texts_.message_table[message] + "\n");
}

// files_ and reporter_ already hold references to texts_ and platform_, which are declared before
// them; the texts are filled in here. The error texts are loaded only if the text set was, and
// ready_ records whether both succeeded.
PcFiles::PcFiles() {
  texts_.platform = &platform_;
  texts_.language = 0;
  ready_ = use_text_set(texts_).ok() && load_error_texts(texts_).ok();
  country_ = platform_.read_country();
}

// An unset or empty TMPDIR means /tmp. mkdtemp replaces the X's in place, so the pattern becomes
// the path; on failure path_ stays empty, ok() is false and errno holds the reason.
ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kesto-ical-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void PcFiles::say(const std::string& utf8) {
  if (quiet_) return;
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

// Sets file only when the open succeeded; otherwise the new object is destroyed here and the
// caller's pointer is left as it was.
Status PcFiles::open(const std::string& dos_name, bool sidekick, OpenMode mode,
                     std::unique_ptr<EntryFile>& file) {
  Status s;
  if (sidekick) {
    auto appointments = std::make_unique<AppointmentFile>(files_, reporter_);
    s = appointments->open(dos_name.c_str(), mode);
    if (s.ok()) file = std::move(appointments);
  } else {
    auto diary = std::make_unique<TextDiaryFile>(files_, reporter_, texts_, country_);
    s = diary->open(dos_name.c_str(), mode);
    if (s.ok()) file = std::move(diary);
  }
  return s;
}

std::string PcFiles::write_failure(int dos_error, bool disk_full) const {
  // In a write, DOS error 8 is the platform's full disk (platform.h).
  if (disk_full || dos_error == kDosErrorDiskFull) return kDiskFull;
  return dos_error_text(texts_, dos_error);
}

// The block's bytes are copied because the Block ends with this call; after any other outcome the
// result's block is empty.
PcFiles::Read PcFiles::read(const std::string& host_path, bool sidekick) {
  Read result;
  Block block(platform_);
  result.status = read(host_path, sidekick, block);
  if (result.status == Outcome::ok) result.block.assign(block.bytes().begin(), block.bytes().end());
  return result;
}

PcFiles::Outcome PcFiles::read(const std::string& host_path, bool sidekick, Block& block) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return Outcome::failed;
  }
  std::unique_ptr<EntryFile> file;
  if (const kesto::Status opened = open(*name, sidekick, OPEN_READ, file); !opened.ok()) {
    // Returned without a message, since a missing file need not be a failure: sync_pc_file goes on
    // with an empty diary.
    if (opened.dos_error() == kDosFileNotFound) return Outcome::missing;
    say(host_path + ": cannot be opened: " + dos_error_text(texts_, opened.dos_error()));
    return Outcome::failed;
  }
  // The reporter counts over all files read. With 3 errors from an earlier file and 5 afterwards,
  // this one had 2.
  const std::size_t errors_before = reporter_.errors;
  reporter_.start_reading();
  // As a RECEIVE reads it: the same reader, the same block and its bound.
  BlockBuilder builder(block, nullptr);
  const kesto::Status s = read_entry_file(*file, builder);
  file.reset();  // a reading that stopped early lets the file go here
  if (is_abort(s, ABORT_OUT_OF_MEMORY)) {
    say(host_path + ": more entries than one diary holds (" + std::to_string(kMaxBuiltBlockSize) +
        " bytes)");
    return Outcome::failed;
  }
  // The 17th error stops the reading and is counted below.
  if (!s.ok() && !is_abort(s, ABORT_DIARY_ERRORS)) {
    // A DOS error of 0 means that the status has no error text to add.
    say(host_path + ": cannot be read" +
        (s.dos_error() == 0 ? "" : ": " + std::string(dos_error_text(texts_, s.dos_error()))));
    return Outcome::failed;
  }
  const std::size_t errors = reporter_.errors - errors_before;
  if (errors != 0) {
    // Reading stopped at the 17th error, so the true number is unknown beyond 16.
    say(host_path + ": " + (errors > kMaxErrors ? "more than 16" : std::to_string(errors)) +
        " error(s) in the PC file; nothing converted");
    return Outcome::failed;
  }
  if (!sort_block(platform_, {block.data(), block.size()}).ok()) {
    say(host_path + ": no memory to sort its entries");
    return Outcome::failed;
  }
  return Outcome::ok;
}

bool PcFiles::write(const std::string& host_path, bool sidekick,
                    std::span<const std::uint8_t> block) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return false;
  }
  std::unique_ptr<EntryFile> file;
  if (const kesto::Status opened = open(*name, sidekick, OPEN_CREATE, file); !opened.ok()) {
    say(host_path + ": cannot be created: " + dos_error_text(texts_, opened.dos_error()));
    return false;
  }
  // As a TRANSMIT writes it; a file not committed is abandoned, the old one stays.
  kesto::Status s = write_entry_file(*file, block);
  // Commit is reached only after all entries were written; a failure of either step ends in the
  // same message.
  if (s.ok()) s = file->commit();
  if (!s.ok()) {
    say(host_path +
        ": cannot be written: " + write_failure(s.dos_error(), is_abort(s, FILE_DISK_FULL)));
    return false;
  }
  return true;
}

// Stops at the first step that fails; that step has printed its message and let its file go, so
// nothing is left to clean up.
bool PcFiles::write_bytes(const std::string& host_path, std::string_view bytes) {
  return open_bytes(host_path) && write_piece(bytes) && close_bytes();
}

bool PcFiles::open_bytes(const std::string& host_path) {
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
  // Kept for the messages of write_piece and close_bytes, which get no path of their own.
  output_path_ = host_path;
  output_handle_ = created.handle;
  return true;
}

// A short count fails even without an error code: 1000 of 4096 bytes written is reported as a full
// disk. The replacement is discarded at once, so after false a new open_bytes must come before
// further pieces or a close.
bool PcFiles::write_piece(std::string_view bytes) {
  const IoResult written = platform_.write_file(output_handle_, bytes.data(), bytes.size());
  if (written.ok() && written.count == bytes.size()) return true;
  say(output_path_ + ": cannot be written: " +
      write_failure(written.dos_error, written.disk_full || written.count != bytes.size()));
  platform_.discard_file(output_handle_);
  output_handle_ = -1;
  return false;
}

bool PcFiles::close_bytes() {
  const DosResult closed = platform_.close_file(output_handle_);
  // Cleared before the result is looked at, so the handle is not used again whether or not the
  // close succeeded.
  output_handle_ = -1;
  if (closed.ok()) return true;
  say(output_path_ + ": cannot be written: " + write_failure(closed.dos_error, false));
  return false;
}

}  // namespace kesto::ical

namespace kesto::ical {

bool lock_pc_file(const std::string& host_path, const std::string& shown,
                  const std::string& nothing_done, DiskCalls& calls, FileLock& lock) {
  const auto say = [](const std::string& utf8) {
    std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
  };
  // A wait of 0 makes this a single try, so the line about waiting appears only if the lock is
  // busy. An error other than busy skips the second try.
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
