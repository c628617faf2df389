#include "platform/disk_calls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kesto {

ssize_t DiskCalls::read(int fd, void* buffer, std::size_t count) {
  return ::read(fd, buffer, count);
}

ssize_t DiskCalls::write(int fd, const void* data, std::size_t count) {
  return ::write(fd, data, count);
}

int DiskCalls::fsync(int fd) {
  return ::fsync(fd);
}

int DiskCalls::link(int directory, const char* from, const char* to) {
  return ::linkat(directory, from, directory, to, 0);
}

int DiskCalls::rename(int directory, const char* from, const char* to) {
  return ::renameat(directory, from, directory, to);
}

// The C library offers no wrapper for openat2 on every system this builds on.
int DiskCalls::open_beneath(int directory, const char* path) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
}

int DiskCalls::lock(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

DiskCalls& system_disk_calls() {
  static DiskCalls calls;
  return calls;
}

namespace {

// Without openat2 each component is opened on its own, and O_NOFOLLOW with
// O_PATH opens a symbolic link as itself, which O_DIRECTORY then refuses:
// the walk never passes a link, so it never leaves the directory. ".." is
// refused for the same reason.
int walk_without_links(int directory, std::string_view path) {
  UniqueFd at(directory == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                    : ::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!at.valid()) return -1;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string component(path.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      errno = EXDEV;
      return -1;
    }
    const int next =
        ::openat(at.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    at.reset(next);
  }
  return at.release();
}

}  // namespace

int open_directory_beneath(DiskCalls& calls, int directory, const char* path) {
  const int fd = calls.open_beneath(directory, path);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return walk_without_links(directory, path);
}

}  // namespace kesto
