// The lock of a PC file (or KESTO.TXT) for the length of a request that
// reads it, changes it and writes it back, or only writes it: no other
// request, server or program changes the file in between (see
// platform/file_lock.h). While it is held, every open and create of the
// same name reaches the file that was locked.
//
// A file that another holds is waited for as during long work: a keep-alive
// exchange with the handheld each second, for at most 60 seconds. Then the
// request ends with -67 and a console line that says the file is in use.
#pragma once

#include "link/status.h"
#include "session/session.h"

namespace kesto {

inline constexpr int kLockPatienceMs = 60000;  // the longest wait for a busy file
inline constexpr int kLockKeepAliveMs = 1000;  // a keep-alive after each such wait

// How a lock that cannot be had at all (no lock directory, a failed call,
// a name that leads nowhere) ends the request: as the request's first step
// on the file would have failed, the open for reading (-67, no message) or
// the create (-68, "File creation error").
enum class LockFailure { as_open, as_create };

class PcFileLock {
 public:
  explicit PcFileLock(Session& session) : session_(session) {}
  ~PcFileLock() { release(); }
  PcFileLock(const PcFileLock&) = delete;
  PcFileLock& operator=(const PcFileLock&) = delete;

  // Takes the lock of the file name names (a DOS name, as the handheld sent
  // it). ok once it is held; otherwise the failure that ends the request.
  Status take(const char* name, LockFailure failure);
  // Lets go (after the commit); nothing when none is held.
  void release();
  // The lock's handle (Platform::lock_file) while it is held, else -1.
  int handle() const { return lock_; }

 private:
  Status fail(LockFailure failure, int dos_error);
  Status give_up(const char* name);

  Session& session_;
  int lock_ = -1;
};

}  // namespace kesto
