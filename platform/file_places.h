// Where the real platform finds a DOS name's file: the place that
// resolve_dos_place gives (dos_names.h), or, while the name is locked, the
// place its lock resolved, so that every open and create of a locked name
// reaches the file that was locked. And the opening of a regular file at its
// place.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_calls.h"
#include "platform/dos_names.h"
#include "platform/file_lock.h"
#include "platform/platform.h"

namespace kesto {

class FilePlaces {
 public:
  using GetEnv = std::function<std::optional<std::string>(const char*)>;
  // get_env gives the drives' variables (KSDRIVE_X).
  explicit FilePlaces(GetEnv get_env) : get_env_(std::move(get_env)) {}

  // The place of the DOS name's file (resolve_dos_place with follow_links;
  // a locked name's place is its lock's, with links followed); the DOS
  // error when it has none. The directories are opened through calls.
  DosResult resolve(const char* dos_name, bool follow_links, DiskCalls& calls, FilePlace& place);

  // Platform::lock_file and unlock_file.
  LockAttempt lock(const char* dos_name, int wait_ms, DiskCalls& calls);
  void unlock(int lock);
  // The lock's open lock file, for a child to inherit; -1 for no such lock.
  int lock_descriptor(int lock) const;
  // Platform::locked_path.
  std::string locked_path(int lock) const;

 private:
  // A lock held, and the place of its file.
  struct HeldLock {
    std::string dos_name;
    FilePlace place;
    FileLock lock;
  };
  int keep(HeldLock held);  // the lock's handle

  GetEnv get_env_;
  std::vector<HeldLock> locks_;  // index = lock handle
};

// Opens the regular file at the place with flags (and mode, for a file
// created). The name is never followed as a link in its directory: a place
// is the end of its links already. A FIFO or device without a partner
// cannot hang the open, and anything but a regular file is refused (DOS
// error 5). The descriptor, or -1 with the DOS error in dos_error.
int open_regular(const FilePlace& place, int flags, mode_t mode, int& dos_error);

}  // namespace kesto
