#include "platform/posix_platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "platform/backup_policy.h"
#include "platform/country.h"
#include "platform/dos_errors.h"
#include "platform/terminal_text.h"

namespace kesto {

namespace {

constexpr std::size_t kKeptHeap = std::size_t{1} << 20;

// The whole text, however many writes it takes.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Whether the program has handlers of its own for SIGINT, SIGTERM and
// SIGHUP. The server's end the link, and so the request, which abandons the
// file: they must reach it at once, also in the middle of a replacement.
// A program without them (kesto-ical) would die of them there, so its
// replacements hold them back until they have ended (replace_file.h).
bool ending_signals_handled() {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0) return false;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) return false;
  }
  return true;
}

OpenResult refused(int dos_error) {
  return OpenResult{-1, dos_error};
}

}  // namespace

// A write past the file-size limit (ulimit -f) must come back as an error
// (EFBIG), a full disk, instead of a signal that ends the server in the
// middle of a file. The areas of one request (its blocks, the sort's copy,
// the buffers of its files: a few hundred kilobytes at most) stay with the
// C library when they are released, for the next request, instead of going
// back to the system each time to be asked for again (brk and fresh pages).
PosixPlatform::PosixPlatform() : places_([this](const char* name) { return get_env(name); }) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeap));
}

PosixPlatform::~PosixPlatform() {
  for (const int handle : files_.handles()) discard_file(handle);
  flush_console();
}

std::optional<std::string> PosixPlatform::get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

CountrySettings PosixPlatform::read_country() {
  return country_from_environment();
}

bool PosixPlatform::install_critical_error_handler() {
  return true;
}

bool PosixPlatform::load_text_unit(int unit) {
  return unit >= 1 && unit <= 6;
}

// The server's texts end their lines with line feeds; any other control
// character comes with input they quote, and is shown, not obeyed.
void PosixPlatform::write_stdout(std::string_view cp437) {
  if (!hold_stdout_) {
    write_all(STDOUT_FILENO, visible_cp437(cp437, LineFeeds::kept));
    return;
  }
  held_stdout_ += visible_cp437(cp437, LineFeeds::kept);
  if (held_stdout_.size() >= kConsoleHold) flush_console();
}

void PosixPlatform::write_stderr(std::string_view cp437) {
  flush_console();
  write_all(STDERR_FILENO, visible_cp437(cp437, LineFeeds::kept));
}

// The host's bytes, not code page 437; a name from the handheld may hold any
// byte, so the whole line is shown visibly.
void PosixPlatform::write_host_line(std::string_view text) {
  flush_console();
  write_all(STDERR_FILENO, visible_text(text) + "\n");
}

// A terminal shows each text as it comes; anything else (a file, a pipe, a
// journal) takes the output in few writes.
void PosixPlatform::buffer_console() {
  hold_stdout_ = isatty(STDOUT_FILENO) != 1;
}

void PosixPlatform::flush_console() {
  if (held_stdout_.empty()) return;
  write_all(STDOUT_FILENO, held_stdout_);
  held_stdout_.clear();
}

void PosixPlatform::warn(const std::string& text) {
  write_host_line("kesto: " + text);
}

OpenResult PosixPlatform::open_file(const char* dos_name, FileAccess access) {
  FilePlace place;
  if (const DosResult r = places_.resolve(dos_name, true, *calls_, place); !r.ok()) {
    return refused(r.dos_error);
  }
  const int flags = access == FileAccess::read_only ? O_RDONLY : O_RDWR;
  int dos_error = 0;
  const int fd = open_regular(place, flags, 0, dos_error);
  if (fd < 0) return refused(dos_error);
  return OpenResult{files_.add(OpenFile{fd, place.path, {}, {}}), 0};
}

// A file written in place is never reached through a link (the warnings
// log); a replacement replaces the file at the end of the name's links.
OpenResult PosixPlatform::create_file(const char* dos_name, CreateKind kind) {
  FilePlace place;
  if (const DosResult r = places_.resolve(dos_name, kind == CreateKind::replace, *calls_, place);
      !r.ok()) {
    return refused(r.dos_error);
  }
  if (kind == CreateKind::in_place) return create_in_place(place);
  return create_replacement(place);
}

// The target itself, emptied only once it is known to be a regular file of
// its own name: a symbolic link at the name is refused, so that the file it
// points to is never emptied or written.
OpenResult PosixPlatform::create_in_place(const FilePlace& place) {
  int dos_error = 0;
  const int fd = open_regular(place, O_WRONLY | O_CREAT, 0666, dos_error);
  if (fd < 0) return refused(dos_error);
  if (ftruncate(fd, 0) != 0) {
    const int error = dos_error_from_errno(errno);
    ::close(fd);
    return refused(error);
  }
  return OpenResult{files_.add(OpenFile{fd, place.path, {}, {}}), 0};
}

// The new file is made beside the file to be replaced, in the directory
// resolved for it (replace_file.h).
OpenResult PosixPlatform::create_replacement(const FilePlace& place) {
  const BackupPolicy policy = backup_policy(get_env("KSBACKUPS"));
  if (!policy.warning.empty()) warn(policy.warning);
  ReplaceOptions options;
  options.backups = policy.backups;
  options.warn = [this](const std::string& text) { warn(text); };
  options.calls = calls_;
  options.hold_signals = !ending_signals_handled();
  Replacement replacement;
  const ReplaceResult begun =
      replacement.begin_at(place.directory.get(), place.name, place.path, options);
  if (!begun.ok()) return refused(dos_error_from_errno(begun.error));
  const int fd = replacement.fd();
  return OpenResult{files_.add(OpenFile{fd, place.path, std::move(replacement), {}}), 0};
}

void PosixPlatform::use_buffer(int handle) {
  if (OpenFile* file = files_.find(handle)) file->buffer.enable();
}

IoResult PosixPlatform::read_file(int handle, void* buffer, std::size_t count) {
  OpenFile* file = files_.find(handle);
  if (file == nullptr) return IoResult{0, kDosInvalidHandle, false};
  return file->buffer.read(*calls_, file->fd, buffer, count);
}

IoResult PosixPlatform::write_file(int handle, const void* data, std::size_t count) {
  OpenFile* file = files_.find(handle);
  if (file == nullptr) return IoResult{0, kDosInvalidHandle, false};
  return file->buffer.write(*calls_, file->fd, data, count);
}

IoResult PosixPlatform::flush_file(int handle) {
  OpenFile* file = files_.find(handle);
  if (file == nullptr) return IoResult{0, kDosInvalidHandle, false};
  return file->buffer.flush(*calls_, file->fd);
}

// The handle's use ends first, whatever comes of the close.
DosResult PosixPlatform::close_file(int handle) {
  if (files_.find(handle) == nullptr) return DosResult{kDosInvalidHandle};
  OpenFile closing = files_.take(handle);
  if (const IoResult flushed = closing.buffer.flush(*calls_, closing.fd); !flushed.ok()) {
    if (closing.replacement.active()) {
      closing.replacement.abandon();
    } else {
      ::close(closing.fd);
    }
    return DosResult{flushed.dos_error};
  }
  if (!closing.replacement.active()) {
    if (::close(closing.fd) != 0 && errno != EINTR) return DosResult{dos_error_from_errno(errno)};
    return DosResult{};
  }
  // The new file takes the old one's place only once its data is on disk.
  const ReplaceResult committed = closing.replacement.commit();
  if (!committed.ok()) return DosResult{dos_error_from_errno(committed.error)};
  return DosResult{};
}

void PosixPlatform::discard_file(int handle) {
  if (files_.find(handle) == nullptr) return;
  OpenFile file = files_.take(handle);
  // A file written in place keeps every byte written to it, as it would
  // have without the buffer; a replacement is dropped whole.
  if (file.replacement.active()) {
    file.replacement.abandon();
  } else {
    (void)file.buffer.flush(*calls_, file.fd);
    ::close(file.fd);
  }
}

LockAttempt PosixPlatform::lock_file(const char* dos_name, int wait_ms) {
  return places_.lock(dos_name, wait_ms, *calls_);
}

void PosixPlatform::unlock_file(int lock) {
  places_.unlock(lock);
}

std::string PosixPlatform::locked_path(int lock) {
  return places_.locked_path(lock);
}

ProgramStart PosixPlatform::start_program(const std::vector<std::string>& argv, int lock) {
  if (argv.empty()) return ProgramStart{-1, ENOENT};
  int keep = -1;
  if (lock >= 0) {
    keep = places_.lock_descriptor(lock);
    if (keep < 0) return ProgramStart{-1, EBADF};
  }
  return children_.start(argv, keep);
}

ProgramEnd PosixPlatform::wait_program(int program, int wait_ms) {
  return children_.wait(program, wait_ms);
}

void PosixPlatform::end_program(int program) {
  children_.terminate(program);
}

ProgramEnd PosixPlatform::kill_program(int program) {
  return children_.kill(program);
}

std::int64_t PosixPlatform::clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A size of 0 still gets an area of its own: nullptr means "no memory", and
// realloc(area, 0) would free the area behind the caller's back.
void* PosixPlatform::allocate(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void* PosixPlatform::reallocate(void* area, std::size_t size) {
  return std::realloc(area, size == 0 ? 1 : size);
}

void PosixPlatform::release(void* area) {
  std::free(area);
}

}  // namespace kesto
