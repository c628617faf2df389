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
  LockAttempt attempt = platform.lock_file(name, 0);
  while (attempt.result == LockResult::busy) {
    const std::int64_t waited = platform.clock_ms() - start;
    if (waited >= kLockPatienceMs) return give_up(name);
    const auto wait =
        static_cast<int>(std::min<std::int64_t>(kLockKeepAliveMs, kLockPatienceMs - waited));
    attempt = platform.lock_file(name, wait);
    if (attempt.result != LockResult::busy) break;
    if (Status s = keep_alive(session_); !s.ok()) return s;
  }
  if (attempt.result == LockResult::failed) return fail(failure, attempt.dos_error);
  lock_ = attempt.lock;
  return Status{};
}

void PcFileLock::release() {
  if (lock_ < 0) return;
  session_.platform.unlock_file(lock_);
  lock_ = -1;
}

Status PcFileLock::fail(LockFailure failure, int dos_error) {
  return session_.files.open_failed(failure == LockFailure::as_open ? OPEN_READ : OPEN_CREATE,
                                    dos_error);
}

// The line is the server's own, in English, like its other lines about the
// host (a KSBACKUPS that is no number): the name is the handheld's bytes.
Status PcFileLock::give_up(const char* name) {
  session_.platform.write_stderr(std::string("kesto: ") + name +
                                 " is in use by another request or program; given up after " +
                                 std::to_string(kLockPatienceMs / 1000) + " s\n");
  return Status::abort(FILE_CANNOT_OPEN);
}

}  // namespace kesto
