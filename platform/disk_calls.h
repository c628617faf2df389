// The system calls by which the platform reads and writes a file's data,
// resolves the directory of a file, locks it and replaces it. Everything
// that can fail in the middle of a request goes through one of these, so
// that tests can hand in their own (FaultPlatform) to break the Nth call or
// to hold it. Each returns what the system call does: -1 with errno set on
// a failure.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kesto {

class DiskCalls {
 public:
  virtual ~DiskCalls() = default;
  virtual ssize_t read(int fd, void* buffer, std::size_t count);
  virtual ssize_t write(int fd, const void* data, std::size_t count);
  virtual int fsync(int fd);
  // Within one open directory: a second name of a file (linkat, no link
  // followed) and a rename (renameat).
  virtual int link(int directory, const char* from, const char* to);
  virtual int rename(int directory, const char* from, const char* to);
  // openat2(directory, path, O_PATH | O_DIRECTORY | O_CLOEXEC) with
  // RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: the directory at path, which
  // no step of the path (no "..", no symbolic link) may leave. ENOSYS where
  // the kernel has no openat2 (see open_directory_beneath).
  virtual int open_beneath(int directory, const char* path);
  // flock(fd, LOCK_EX | LOCK_NB): EWOULDBLOCK while another holds it.
  virtual int lock(int fd);
};

// The process's own disk calls, for callers that break none.
DiskCalls& system_disk_calls();

// The directory at path below the open directory, as open_beneath gives it;
// where the kernel lacks openat2 (ENOSYS), by a walk that opens each
// component with O_NOFOLLOW, so that a symbolic link anywhere on the way
// fails the open. path is relative, "." for the directory itself. A new
// O_PATH descriptor, or -1 with errno. directory may be AT_FDCWD.
int open_directory_beneath(DiskCalls& calls, int directory, const char* path);

}  // namespace kesto
