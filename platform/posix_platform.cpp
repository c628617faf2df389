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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
// hang the server, and keeps the descriptor only for a regular file.
int open_regular(const std::string& path, int flags, mode_t mode, int& dos_error) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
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

// The file that a replacement must replace: the path itself, or, when it is
// a symbolic link, the file at the end of its chain of links (which need not
// exist yet). Replacing that file keeps the links, and the file they name gets
// the new data.
bool replacement_target(const std::string& path, std::string& target) {
  return link_chain_end(path, target);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Best effort: the data was on disk before the rename, and the rename has
// put the new file in place, so a directory that cannot be opened or synced
// (some file systems cannot sync one) changes nothing that could be reported.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string numbered_backup(const std::string& path, int number) {
  return path + ".~" + std::to_string(number) + "~";
}

}  // namespace

ssize_t DiskCalls::read(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}

ssize_t DiskCalls::write(int fd, const void* data, std::size_t count) {
  return ::write(fd, data, count);
}

int DiskCalls::fsync(int fd) {
  return ::fsync(fd);
}

int DiskCalls::link(const char* from, const char* to) {
  return ::link(from, to);
}

int DiskCalls::rename(const char* from, const char* to) {
  return ::rename(from, to);
}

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

bool PosixPlatform::resolve(const char* dos_name, std::string& path) {
  const ResolvedName resolved = resolve_dos_name(
      dos_name, [this](const char* name) { return get_env(name); }, current_directory());
  last_error_ = resolved.dos_error;
  path = resolved.path;
  return resolved.dos_error == 0;
}

int PosixPlatform::open_file(const char* dos_name, FileAccess access) {
  std::string path;
  if (!resolve(dos_name, path)) return -1;
  const int flags = access == FileAccess::read_only ? O_RDONLY : O_RDWR;
  const int fd = open_regular(path, flags, 0, last_error_);
  if (fd < 0) return -1;
  return add(fd, path, "");
}

int PosixPlatform::create_file(const char* dos_name, CreateKind kind) {
  std::string path;
  if (!resolve(dos_name, path)) return -1;
  if (kind == CreateKind::in_place) return create_in_place(path);
  return create_replacement(path);
}

// The target itself, emptied only once it is known to be a regular file of
// its own name: a symbolic link at the name is refused, so that the file it
// points to is never emptied or written.
int PosixPlatform::create_in_place(const std::string& path) {
  const int fd = open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666, last_error_);
  if (fd < 0) return -1;
  if (ftruncate(fd, 0) != 0) {
    const int error = dos_error_from_errno(errno);
    ::close(fd);
    return fail(error);
  }
  return add(fd, path, "");
}

// The old file, if any, must be a regular file that could be written in place:
// a read-only file stays protected although its directory would allow the rename.
// The new file is made beside the file to be replaced (see replacement_target).
int PosixPlatform::create_replacement(const std::string& name) {
  std::string path;
  if (!replacement_target(name, path)) return fail(dos_error_from_errno(errno));
  mode_t mode = 0666 & ~current_umask();
  struct stat old_file;
  if (stat(path.c_str(), &old_file) == 0) {
    if (!S_ISREG(old_file.st_mode)) return fail(kAccessDenied);
    if (access(path.c_str(), W_OK) != 0) return fail(dos_error_from_errno(errno));
    mode = old_file.st_mode & 0777;
  } else if (errno != ENOENT) {
    return fail(dos_error_from_errno(errno));
  }
  std::string temp_path = directory_of(path) + "/.kesto-XXXXXX";
  const int fd = mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) return fail(dos_error_from_errno(errno));
  if (fchmod(fd, mode) != 0) {
    const int error = dos_error_from_errno(errno);
    ::close(fd);
    unlink(temp_path.c_str());
    return fail(error);
  }
  last_error_ = 0;
  return add(fd, path, temp_path);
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
    ::close(closing.fd);
    if (!closing.temp_path.empty()) unlink(closing.temp_path.c_str());
    return refuse(error);
  }
  if (closing.temp_path.empty()) {
    if (::close(closing.fd) != 0 && errno != EINTR) return refuse(dos_error_from_errno(errno));
    last_error_ = 0;
    return true;
  }
  return finish_replacement(closing);
}

// The new file takes the old one's place only once its data is on disk; until
// the rename the old file is untouched, so any failure on the way keeps it.
// With backups on, the old file is at every moment at its place or at
// NAME.~1~: the backup is a second name of the old file, made before the
// rename (see keep_backup).
bool PosixPlatform::finish_replacement(const OpenFile& file) {
  int error = 0;
  if (calls_->fsync(file.fd) != 0) error = errno;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(file.fd) != 0 && error == 0 && errno != EINTR) error = errno;
  Backup backup = Backup::none;
  if (error == 0) {
    const int count = backups_wanted();
    if (count > 0 && exists(file.path)) backup = keep_backup(file, count);
  }
  if (error == 0 && calls_->rename(file.temp_path.c_str(), file.path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(file.temp_path.c_str());
    if (backup == Backup::moved) restore_moved_backup(file.path);
    return refuse(dos_error_from_errno(error));
  }
  // The new file is in place now: the close has succeeded.
  sync_directory(directory_of(file.path));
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

// The old file gets a second name beside the new file (a hard link), the
// older backups move up, and that name becomes NAME.~1~ in one rename. Where
// no hard link can be had (a file system without them, a failed call), the
// old file itself is renamed to NAME.~1~: then, until the new file is in
// place, the old one is there only.
PosixPlatform::Backup PosixPlatform::keep_backup(const OpenFile& file, int count) {
  const std::string& path = file.path;
  const std::string first = numbered_backup(path, 1);
  const std::string linked = file.temp_path + ".old";
  const bool have_link = calls_->link(path.c_str(), linked.c_str()) == 0;
  move_backups_up(path, count);
  if (have_link) {
    if (calls_->rename(linked.c_str(), first.c_str()) == 0) return Backup::linked;
    unlink(linked.c_str());
  }
  if (calls_->rename(path.c_str(), first.c_str()) == 0) return Backup::moved;
  warn("no backup of " + path + " (" + std::strerror(errno) + "); it is replaced all the same");
  return Backup::none;
}

// NAME.~(count-1)~ becomes NAME.~count~ (the last one goes), and so on down
// to NAME.~1~. A backup that cannot move stops the moving: the newest backup
// then takes the place of NAME.~1~.
void PosixPlatform::move_backups_up(const std::string& path, int count) {
  for (int number = count - 1; number >= 1; --number) {
    const std::string older = numbered_backup(path, number);
    if (!exists(older)) continue;
    if (calls_->rename(older.c_str(), numbered_backup(path, number + 1).c_str()) != 0) {
      warn("cannot move " + older + " up (" + std::strerror(errno) + "); the new backup replaces " +
           numbered_backup(path, 1));
      return;
    }
  }
}

// The new file did not take the old one's place: the old file goes back.
void PosixPlatform::restore_moved_backup(const std::string& path) {
  const std::string first = numbered_backup(path, 1);
  if (calls_->rename(first.c_str(), path.c_str()) != 0) {
    warn("the old " + path + " is now " + first + " (" + std::strerror(errno) + ")");
  }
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
  if (file->temp_path.empty()) (void)store_written(*file);
  last_error_ = 0;
  ::close(file->fd);
  if (!file->temp_path.empty()) unlink(file->temp_path.c_str());
  forget(handle);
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

int PosixPlatform::add(int fd, const std::string& path, const std::string& temp_path) {
  OpenFile file;
  file.fd = fd;
  file.path = path;
  file.temp_path = temp_path;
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
