// Locks that keep the programs of one user from changing the same file at
// once: a request or command that reads a file, changes it and replaces it
// holds the file's lock from its first read (or, when it only writes, from
// the creation of the new file) until the new file has taken the old one's
// place. Readers that only read take no lock: a replacement is atomic.
//
// The lock does not live on the file: a replacement puts a new file in the
// old one's place, and a lock on the old one would guard nothing. Nor does
// it live beside it: nothing is added to the user's directories. It is an
// advisory lock (flock) on a lock file of its own, in the lock directory:
//
//   $XDG_RUNTIME_DIR/kesto/   when XDG_RUNTIME_DIR names a directory,
//   /tmp/kesto-UID/           otherwise (the directory of the default socket),
//
// created 0700 when missing and refused unless it is a directory of the user
// alone. The lock file of a file is named by the file's key:
//
//   file-DEV-INO-NAME.lock
//
// DEV and INO: the device and inode numbers (st_dev, st_ino, in lower-case
// hexadecimal without leading zeros) of the directory that holds the file;
// NAME: the file's name in that directory, each byte other than an ASCII
// letter, digit, ".", "_" or "-" written as % and two upper-case hex digits,
// or, when that is longer than 160 bytes, "#" and the 16 lower-case hex
// digits of the name's 64-bit FNV-1a hash. The file is the one a
// replacement would replace: a name that is a symbolic link is followed to
// the end of its chain of links first. So every program computes the same
// key for the same file, by whatever path it reaches it: the server from the
// directory it resolved from a DOS name (lock_key_at), kesto-ical and
// tallymate from a host path (lock_key_of_path).
//
// A lock file is removed by its holder before it lets go, and a lock taken
// on a lock file that has been removed meanwhile is dropped and taken again,
// so lock files do not pile up and a lock is never split between two files.
// One left by a process that died holds no lock; the next holder takes it.
//
// Handing a lock to a child program: a program that starts another under
// its lock (the server starting `kesto-ical sync PCFILE`) keeps descriptor()
// open across the exec (in the child, clear its FD_CLOEXEC) and sets
// KESTO_LOCK_FD to its number in the child's environment. The child's
// acquire of the same key then finds that descriptor, checks that it is the
// open lock file of that key, and works under it instead of waiting for it;
// its release leaves the parent's lock as it is.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/disk_calls.h"
#include "platform/unique_fd.h"

namespace kesto {

inline constexpr const char* kInheritedLockVariable = "KESTO_LOCK_FD";

struct LockKey {
  dev_t device = 0;  // of the directory that holds the file
  ino_t inode = 0;
  std::string name;  // the file's name in it
};

// The key of the file `name` in the open directory (no link followed: the
// caller has resolved the file). nullopt, with errno, when the directory
// cannot be looked at.
std::optional<LockKey> lock_key_at(int directory, const std::string& name);
// The key of the file that the host path names, after its chain of symbolic
// links (the file need not exist; its directory must).
std::optional<LockKey> lock_key_of_path(const std::string& path);

// The lock directory (above), made when missing; "" (errno set) when there
// is none that is the user's alone.
std::string lock_directory();
// The lock file's name in the lock directory.
std::string lock_file_name(const LockKey& key);

enum class LockResult {
  locked,  // held now
  busy,    // another holds it (still, at the end of the wait)
  failed,  // no lock can be had (errno): no lock directory, a failed call
};

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock of the key, waiting up to wait_ms milliseconds while
  // another holds it (0: one try). A signal that arrives in the wait ends it
  // early (busy). A lock inherited from the parent (KESTO_LOCK_FD) for this
  // key is taken at once. REQUIRES: !held().
  LockResult acquire(const LockKey& key, int wait_ms, DiskCalls* calls = nullptr);
  // The same for a host path (lock_key_of_path).
  LockResult acquire_path(const std::string& path, int wait_ms, DiskCalls* calls = nullptr);

  bool held() const { return fd_.valid(); }
  // Whether the lock is the parent's, inherited.
  bool inherited() const { return inherited_; }
  // The open lock file, for a child to inherit (above). REQUIRES: held().
  int descriptor() const { return fd_.get(); }
  // Lets go: the lock file is removed first. An inherited lock is only
  // forgotten here: it stays the parent's.
  void release();

 private:
  LockResult try_once(const std::string& path, DiskCalls& calls);
  bool adopt_inherited(const std::string& path);

  UniqueFd fd_;
  std::string path_;  // the lock file
  bool inherited_ = false;
};

}  // namespace kesto
