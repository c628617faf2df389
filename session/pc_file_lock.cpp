#include "session/pc_file_lock.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "session/handheld_link.h"

namespace kesto {

// A busy file is tried once at once; then each wait of the platform's (which
// takes the lock as soon as it is free) is followed by a keep-alive, so that
// the handheld sees the link alive. A short wait for another request's
// commit sends nothing.
Status PcFileLock::take(const char* name, LockFailure failure) {
  Platform& platform = session_.platform;
  const std::int64_t start = platform.clock_ms();
  LockResult result = platform.lock_file(name, 0, lock_);
  while (result == LockResult::busy) {
    const std::int64_t waited = platform.clock_ms() - start;
    if (waited >= kLockPatienceMs) return give_up(name);
    const auto wait =
        static_cast<int>(std::min<std::int64_t>(kLockKeepAliveMs, kLockPatienceMs - waited));
    result = platform.lock_file(name, wait, lock_);
    if (result != LockResult::busy) break;
    if (Status s = keep_alive(session_); !s.ok()) return s;
  }
  if (result == LockResult::failed) return fail(failure);
  return Status{};
}

void PcFileLock::release() {
  if (lock_ < 0) return;
  session_.platform.unlock_file(lock_);
  lock_ = -1;
}

Status PcFileLock::fail(LockFailure failure) {
  FileLayer& files = session_.files;
  files.file_error = 1;
  if (failure == LockFailure::as_open) {
    files.file_error_code = FILE_CANNOT_OPEN;
    return Status::file(FILE_CANNOT_OPEN);
  }
  files.file_error_code = FILE_FAILED;
  const Status shown = print_file_error(session_.texts, ERR_FILE_CREATION);
  if (shown.family() == Family::text_unit) return shown;
  return Status::file(FILE_FAILED);
}

// The line is the server's own, in English, like its other lines about the
// host (a KSBACKUPS that is no number): the name is the handheld's bytes.
Status PcFileLock::give_up(const char* name) {
  session_.platform.write_stderr(std::string("kesto: ") + name +
                                 " is in use by another request or program; given up after " +
                                 std::to_string(kLockPatienceMs / 1000) + " s\n");
  session_.files.file_error = 1;
  session_.files.file_error_code = FILE_CANNOT_OPEN;
  return Status::file(FILE_CANNOT_OPEN);
}

}  // namespace kesto
