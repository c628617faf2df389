#include "platform/posix_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/country.h"
#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/terminal_text.h"

namespace kesto {

namespace {

constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;

std::string current_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// Console output is never buffered: each text reaches the terminal before the
// server goes on, as it did on DOS.
void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Opens without blocking, so that a FIFO or a device without a partner cannot
// hang the server, and keeps the descriptor only for a regular file. The
// name is never followed as a link in its directory: the place of a file
// is the end of its links already (see resolve).
int open_regular(const FilePlace& place, int flags, mode_t mode, int& dos_error) {
  const int fd = ::openat(place.directory.get(), place.name.c_str(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    // ENXIO: a FIFO or device with nobody on the other side; ELOOP: a
    // symbolic link where O_NOFOLLOW allows none.
    dos_error = errno == ENXIO || errno == ELOOP ? kAccessDenied : dos_error_from_errno(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    dos_error = kAccessDenied;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    dos_error = dos_error_from_errno(errno);
    ::close(fd);
    return -1;
  }
  dos_error = 0;
  return fd;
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

// A copy of a place, with a descriptor of its own.
bool copy_place(const FilePlace& from, FilePlace& to) {
  to.directory.reset(fcntl(from.directory.get(), F_DUPFD_CLOEXEC, 0));
  to.name = from.name;
  to.path = from.path;
  return to.directory.valid();
}

}  // namespace

// A write past the file-size limit (ulimit -f) must come back as an error
// (EFBIG), a full disk, instead of a signal that ends the server in the
// middle of a file.
PosixPlatform::PosixPlatform() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

PosixPlatform::~PosixPlatform() {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd >= 0) discard_file(static_cast<int>(i) + kFirstHandle);
  }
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
  write_all(STDOUT_FILENO, visible_cp437(cp437, LineFeeds::kept));
}

void PosixPlatform::write_stderr(std::string_view cp437) {
  write_all(STDERR_FILENO, visible_cp437(cp437, LineFeeds::kept));
}

bool PosixPlatform::resolve(const char* dos_name, bool follow_links, FilePlace& place) {
  if (follow_links && dos_name != nullptr) {
    for (const HeldLock& held : locks_) {
      if (!held.lock.held() || held.dos_name != dos_name) continue;
      if (!copy_place(held.place, place)) return refuse(dos_error_from_errno(errno));
      last_error_ = 0;
      return true;
    }
  }
  ResolvedPlace resolved = resolve_dos_place(
      dos_name, [this](const char* name) { return get_env(name); }, current_directory(),
      follow_links, *calls_);
  last_error_ = resolved.dos_error;
  place = std::move(resolved.place);
  return resolved.dos_error == 0;
}

int PosixPlatform::open_file(const char* dos_name, FileAccess access) {
  FilePlace place;
  if (!resolve(dos_name, true, place)) return -1;
  const int flags = access == FileAccess::read_only ? O_RDONLY : O_RDWR;
  const int fd = open_regular(place, flags, 0, last_error_);
  if (fd < 0) return -1;
  return add(fd, place.path);
}

// A file written in place is never reached through a link (the warnings
// log); a replacement replaces the file at the end of the name's links.
int PosixPlatform::create_file(const char* dos_name, CreateKind kind) {
  FilePlace place;
  if (!resolve(dos_name, kind == CreateKind::replace, place)) return -1;
  if (kind == CreateKind::in_place) return create_in_place(place);
  return create_replacement(place);
}

// The target itself, emptied only once it is known to be a regular file of
// its own name: a symbolic link at the name is refused, so that the file it
// points to is never emptied or written.
int PosixPlatform::create_in_place(const FilePlace& place) {
  const int fd = open_regular(place, O_WRONLY | O_CREAT, 0666, last_error_);
  if (fd < 0) return -1;
  if (ftruncate(fd, 0) != 0) {
    const int error = dos_error_from_errno(errno);
    ::close(fd);
    return fail(error);
  }
  return add(fd, place.path);
}

// The new file is made beside the file to be replaced, in the directory
// resolved for it (replace_file.h).
int PosixPlatform::create_replacement(const FilePlace& place) {
  ReplaceOptions options;
  options.backups = backups_wanted();
  options.warn = [this](const std::string& text) { warn(text); };
  options.calls = calls_;
  options.hold_signals = !ending_signals_handled();
  Replacement replacement;
  const ReplaceResult begun =
      replacement.begin_at(place.directory.get(), place.name, place.path, options);
  if (!begun.ok()) return fail(dos_error_from_errno(begun.error));
  last_error_ = 0;
  const int fd = replacement.fd();
  return add(fd, place.path, std::move(replacement));
}

void PosixPlatform::use_buffer(int handle) {
  if (OpenFile* file = find(handle)) file->buffered = true;
  last_error_ = 0;
}

bool PosixPlatform::has_buffer(OpenFile& file) {
  if (!file.buffered) return false;
  if (file.buffer == nullptr) file.buffer.reset(new (std::nothrow) std::uint8_t[kFileBufferSize]);
  return file.buffer != nullptr;
}

long PosixPlatform::write_through(int fd, const std::uint8_t* data, std::size_t count) {
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  std::size_t stored = 0;
  last_error_ = 0;
  while (stored < count) {
    const ssize_t n = calls_->write(fd, data + stored, count - stored);
    if (n > 0) {
      stored += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      // EFBIG: the file-size limit, which to the server is a full disk.
      last_error_ = kDosErrorDiskFull;
      break;
    } else {
      return fail(dos_error_from_errno(errno));
    }
  }
  return static_cast<long>(stored);
}

long PosixPlatform::store_written(OpenFile& file) {
  const std::size_t count = file.holds == Buffered::written ? file.end : 0;
  file.holds = Buffered::nothing;
  file.start = file.end = 0;
  if (count == 0) {
    last_error_ = 0;
    return 0;
  }
  return write_through(file.fd, file.buffer.get(), count);
}

bool PosixPlatform::switch_to(OpenFile& file, Buffered use) {
  last_error_ = 0;
  if (file.holds == use || file.holds == Buffered::nothing) return true;
  if (file.holds == Buffered::written) {
    const std::size_t count = file.end;
    const long stored = store_written(file);
    if (stored < 0) return false;
    return static_cast<std::size_t>(stored) == count;
  }
  const auto unread = static_cast<off_t>(file.end - file.start);
  file.holds = Buffered::nothing;
  file.start = file.end = 0;
  if (unread > 0 && lseek(file.fd, -unread, SEEK_CUR) < 0)
    return refuse(dos_error_from_errno(errno));
  return true;
}

// Fills the destination from the buffer, reading one buffer's worth at a time;
// only the end of the file (or an error after some bytes) makes it short. A
// request of a whole buffer or more that finds the buffer empty reads straight
// into the destination.
long PosixPlatform::read_file(int handle, void* buffer, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) return fail(kInvalidHandle);
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  if (!switch_to(*file, Buffered::read_ahead)) return -1;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t delivered = 0;
  while (delivered < count) {
    if (file->holds == Buffered::read_ahead && file->start < file->end) {
      const std::size_t take = std::min(file->end - file->start, count - delivered);
      std::memcpy(out + delivered, file->buffer.get() + file->start, take);
      file->start += take;
      delivered += take;
      continue;
    }
    const bool direct = count - delivered >= kFileBufferSize || !has_buffer(*file);
    std::uint8_t* into = direct ? out + delivered : file->buffer.get();
    const std::size_t want = direct ? count - delivered : kFileBufferSize;
    ssize_t n;
    do {
      n = calls_->read(file->fd, into, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // The bytes already here are handed out; the error comes again at the next read.
      if (delivered > 0) break;
      return fail(dos_error_from_errno(errno));
    }
    if (n == 0) break;
    if (direct) {
      delivered += static_cast<std::size_t>(n);
      if (file->buffer == nullptr) break;  // unbuffered: one system read per call
    } else {
      file->holds = Buffered::read_ahead;
      file->start = 0;
      file->end = static_cast<std::size_t>(n);
    }
  }
  last_error_ = 0;
  return static_cast<long>(delivered);
}

// A full disk is a short count, not an error: the caller learns how much of
// the data is stored. The data goes to the buffer; each time the buffer is
// full it is written, and a failure then is this call's: its count is the
// number of this call's bytes that reached the disk.
long PosixPlatform::write_file(int handle, const void* data, std::size_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) return fail(kInvalidHandle);
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  if (!switch_to(*file, Buffered::written)) return last_error_ == kDosErrorDiskFull ? 0 : -1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t taken = 0;  // of this call's bytes, in the buffer or stored
  last_error_ = 0;
  while (taken < count) {
    const std::size_t held = file->holds == Buffered::written ? file->end : 0;
    if (held == 0 && (count - taken >= kFileBufferSize || !has_buffer(*file))) {
      const long stored = write_through(file->fd, bytes + taken, count - taken);
      return stored < 0 ? -1 : static_cast<long>(taken) + stored;
    }
    const std::size_t take = std::min(kFileBufferSize - held, count - taken);
    std::memcpy(file->buffer.get() + held, bytes + taken, take);
    file->holds = Buffered::written;
    file->end = held + take;
    taken += take;
    if (file->end < kFileBufferSize) break;
    const std::size_t full = file->end;
    const long stored = store_written(*file);
    if (stored < 0) return -1;
    if (static_cast<std::size_t>(stored) < full) {
      // This call's bytes were the last `take` of the buffer.
      const std::size_t ours_stored =
          static_cast<std::size_t>(stored) > held ? static_cast<std::size_t>(stored) - held : 0;
      return static_cast<long>(taken - take + ours_stored);
    }
  }
  last_error_ = 0;
  return static_cast<long>(count);
}

FlushResult PosixPlatform::flush_file(int handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    fail(kInvalidHandle);
    return FlushResult::failed;
  }
  if (file->holds != Buffered::written) {
    last_error_ = 0;
    return FlushResult::flushed;
  }
  const std::size_t count = file->end;
  const long stored = store_written(*file);
  if (stored < 0) return FlushResult::failed;
  if (static_cast<std::size_t>(stored) < count) return FlushResult::disk_full;
  return FlushResult::flushed;
}

bool PosixPlatform::close_file(int handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return refuse(kInvalidHandle);
  OpenFile closing = std::move(*file);
  forget(handle);
  const std::size_t held = closing.holds == Buffered::written ? closing.end : 0;
  const long stored = store_written(closing);
  if (stored < 0 || static_cast<std::size_t>(stored) < held) {
    const int error = last_error_;
    if (closing.replacement.active()) {
      closing.replacement.abandon();
    } else {
      ::close(closing.fd);
    }
    return refuse(error);
  }
  if (!closing.replacement.active()) {
    if (::close(closing.fd) != 0 && errno != EINTR) return refuse(dos_error_from_errno(errno));
    last_error_ = 0;
    return true;
  }
  // The new file takes the old one's place only once its data is on disk.
  const ReplaceResult committed = closing.replacement.commit();
  if (!committed.ok()) return refuse(dos_error_from_errno(committed.error));
  last_error_ = 0;
  return true;
}

// KSBACKUPS: 0 to 99; unset or empty is the default. Anything else is the
// default too, with a warning, so that a typing error cannot cost a backup.
int PosixPlatform::backups_wanted() {
  const std::optional<std::string> value = get_env("KSBACKUPS");
  if (!value || value->empty()) return kDefaultBackups;
  int count = 0;
  bool valid = value->size() <= 2;
  for (char c : *value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) count = count * 10 + (c - '0');
  }
  if (valid) return count;
  warn("KSBACKUPS=" + *value + " is not a number from 0 to " + std::to_string(kMostBackups) + "; " +
       std::to_string(kDefaultBackups) + " backups are kept");
  return kDefaultBackups;
}

// Straight to the terminal: the paths are the system's bytes, not code page
// 437. A name from the handheld may hold any byte; one line, shown visibly.
void PosixPlatform::warn(const std::string& text) {
  write_all(STDERR_FILENO, "kesto: " + visible_text(text) + "\n");
}

void PosixPlatform::discard_file(int handle) {
  OpenFile* file = find(handle);
  last_error_ = 0;
  if (file == nullptr) return;
  // A file written in place keeps every byte written to it, as it would
  // have without the buffer; a replacement is dropped whole.
  if (file->replacement.active()) {
    file->replacement.abandon();
  } else {
    (void)store_written(*file);
    ::close(file->fd);
  }
  last_error_ = 0;
  forget(handle);
}

LockResult PosixPlatform::lock_file(const char* dos_name, int wait_ms, int& lock) {
  lock = -1;
  HeldLock held;
  if (!resolve(dos_name, true, held.place)) return LockResult::failed;
  const std::optional<LockKey> key = lock_key_at(held.place.directory.get(), held.place.name);
  if (!key) {
    fail(dos_error_from_errno(errno));
    return LockResult::failed;
  }
  const LockResult result = held.lock.acquire(*key, wait_ms, calls_);
  if (result != LockResult::locked) {
    fail(dos_error_from_errno(result == LockResult::busy ? EBUSY : errno));
    return result;
  }
  held.dos_name = dos_name;
  last_error_ = 0;
  for (std::size_t i = 0; i < locks_.size(); ++i) {
    if (!locks_[i].lock.held()) {
      locks_[i] = std::move(held);
      lock = static_cast<int>(i);
      return result;
    }
  }
  locks_.push_back(std::move(held));
  lock = static_cast<int>(locks_.size() - 1);
  return result;
}

void PosixPlatform::unlock_file(int lock) {
  if (lock >= 0 && static_cast<std::size_t>(lock) < locks_.size()) locks_[lock] = HeldLock{};
}

std::int64_t PosixPlatform::clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int PosixPlatform::last_dos_error() const {
  return last_error_;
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

PosixPlatform::OpenFile* PosixPlatform::find(int handle) {
  const long index = static_cast<long>(handle) - kFirstHandle;
  if (index < 0 || index >= static_cast<long>(files_.size())) return nullptr;
  OpenFile& file = files_[static_cast<std::size_t>(index)];
  return file.fd >= 0 ? &file : nullptr;
}

int PosixPlatform::add(int fd, const std::string& path, Replacement replacement) {
  OpenFile file;
  file.fd = fd;
  file.path = path;
  file.replacement = std::move(replacement);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = std::move(file);
      return static_cast<int>(i) + kFirstHandle;
    }
  }
  files_.push_back(std::move(file));
  return static_cast<int>(files_.size() - 1) + kFirstHandle;
}

void PosixPlatform::forget(int handle) {
  if (OpenFile* file = find(handle)) *file = OpenFile{};
}

int PosixPlatform::fail(int dos_error) {
  last_error_ = dos_error;
  return -1;
}

bool PosixPlatform::refuse(int dos_error) {
  last_error_ = dos_error;
  return false;
}

}  // namespace kesto
