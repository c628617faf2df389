#include "platform/file_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/dos_errors.h"

namespace kesto {

namespace {

std::string current_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// A copy of a place, with a descriptor of its own.
bool copy_place(const FilePlace& from, FilePlace& to) {
  to.directory.reset(fcntl(from.directory.get(), F_DUPFD_CLOEXEC, 0));
  to.name = from.name;
  to.path = from.path;
  return to.directory.valid();
}

}  // namespace

DosResult FilePlaces::resolve(const char* dos_name, bool follow_links, DiskCalls& calls,
                              FilePlace& place) {
  if (follow_links && dos_name != nullptr) {
    for (const HeldLock& held : locks_) {
      if (!held.lock.held() || held.dos_name != dos_name) continue;
      if (!copy_place(held.place, place)) return DosResult{dos_error_from_errno(errno)};
      return DosResult{};
    }
  }
  ResolvedPlace resolved = resolve_dos_place(dos_name, get_env_, current_directory(), follow_links,
                                             calls, CurrentDirectory::working);
  place = std::move(resolved.place);
  return DosResult{resolved.dos_error};
}

LockAttempt FilePlaces::lock(const char* dos_name, int wait_ms, DiskCalls& calls) {
  HeldLock held;
  if (const DosResult r = resolve(dos_name, true, calls, held.place); !r.ok()) {
    return LockAttempt{LockResult::failed, -1, r.dos_error};
  }
  const std::optional<LockKey> key = lock_key_at(held.place.directory.get(), held.place.name);
  if (!key) return LockAttempt{LockResult::failed, -1, dos_error_from_errno(errno)};
  const LockResult result = held.lock.acquire(*key, wait_ms, &calls);
  if (result != LockResult::locked) {
    const int error = result == LockResult::busy ? EBUSY : errno;
    return LockAttempt{result, -1, dos_error_from_errno(error)};
  }
  held.dos_name = dos_name;
  return LockAttempt{result, keep(std::move(held)), 0};
}

int FilePlaces::keep(HeldLock held) {
  for (std::size_t i = 0; i < locks_.size(); ++i) {
    if (!locks_[i].lock.held()) {
      locks_[i] = std::move(held);
      return static_cast<int>(i);
    }
  }
  locks_.push_back(std::move(held));
  return static_cast<int>(locks_.size() - 1);
}

void FilePlaces::unlock(int lock) {
  if (lock >= 0 && static_cast<std::size_t>(lock) < locks_.size()) locks_[lock] = HeldLock{};
}

int FilePlaces::lock_descriptor(int lock) const {
  if (lock < 0 || static_cast<std::size_t>(lock) >= locks_.size()) return -1;
  const HeldLock& held = locks_[static_cast<std::size_t>(lock)];
  return held.lock.held() ? held.lock.descriptor() : -1;
}

// The directory's path now, from the descriptor the lock keeps open (so a
// directory renamed since is found where it is), and the file's name in it.
std::string FilePlaces::locked_path(int lock) const {
  if (lock_descriptor(lock) < 0) return "";
  const HeldLock& held = locks_[static_cast<std::size_t>(lock)];
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(held.place.directory.get());
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return "";
  std::string directory(target, static_cast<std::size_t>(n));
  struct stat info;
  if (fstat(held.place.directory.get(), &info) != 0 || info.st_nlink == 0) return "";  // removed
  if (directory.back() != '/') directory += '/';
  return directory + held.place.name;
}

// Opened without blocking, so that a FIFO or a device without a partner
// cannot hang the server; the descriptor is kept only for a regular file,
// which reads and writes the same with O_NONBLOCK (it is left on: clearing it
// would take two more system calls a file).
int open_regular(const FilePlace& place, int flags, mode_t mode, int& dos_error) {
  const int fd = ::openat(place.directory.get(), place.name.c_str(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    dos_error = dos_error_from_errno(errno, ErrnoContext::opening);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    dos_error = kDosAccessDenied;
    return -1;
  }
  dos_error = 0;
  return fd;
}

}  // namespace kesto
