/*
 * Keeps the diary as one block in a file: it is read and parsed before use, replaced as a whole,
 * and set aside under another name when damaged. A change takes the lock and loads through
 * lock_and_load_store, then calls save_store while the caller's FileLock is still held, since
 * save_store takes no lock itself. Failures come back as text for the user, with an empty text for
 * success.
 */
#include "tallymate/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "entry/entry_value.h"
#include "platform/replace_file.h"

namespace kesto::tallymate {
namespace {

// PATH.damaged, PATH.damaged.2, ... up to this many.
constexpr int kMostDamagedCopies = 99;
constexpr int kMillisecondsPerSecond = 1000;

std::string errno_text() {
  return std::strerror(errno);
}

// A bare name such as "diary" has an empty parent, which becomes the current directory.
std::string directory_of(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string make_directory_of(const std::string& path) {
  const std::string directory = directory_of(path);
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return "cannot create the directory " + directory + ": " + ec.message();
  return "";
}

// write may take only part of the bytes, so done moves on by what was taken; a result of 0 counts
// as failure, which keeps the loop from running forever.
bool write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The store's bytes: {0} for a missing file; at most kMaxBlockSize + 1 bytes
// are read, enough to tell a block that is too long.
bool read_store(const std::string& path, Bytes& block, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as an empty diary. Any other failure, such as refused permission,
    // must stay an error, or a later save could replace a diary that was merely unreadable.
    if (errno == ENOENT) {
      block = Bytes{kEndMarker};
      return true;
    }
    error = "cannot read the diary " + path + ": " + errno_text();
    return false;
  }
  block.clear();
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the diary " + path + ": " + errno_text();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    block.insert(block.end(), buffer, buffer + n);
    if (block.size() > kMaxBlockSize) break;  // damaged: no need to read the rest
  }
  ::close(fd);
  return true;
}

// Copies the file at from to a new file to (which must not exist), synced.
// On failure nothing is left at to, and errno says why.
bool copy_exclusively(const std::string& from, const std::string& to, std::string& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  // This return and the next leave error empty and errno set; keep_damaged_store uses that to try
  // another name on EEXIST or to write the text itself.
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  std::uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!(ok = write_all(out, Bytes(buffer, buffer + n)))) break;
  }
  // Only a complete copy is synced, and only a synced copy counts as kept.
  ok = ok && ::fsync(out) == 0;
  // Saved here because close and unlink below may overwrite errno.
  const int saved = errno;
  // close stands before && ok so that it also runs after a failed copy.
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (!ok) {
    error = "cannot keep a copy of the damaged diary " + from + ": " + std::strerror(saved);
    ::unlink(to.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

// With XDG_DATA_HOME=/data the result is /data/tallymate/diary; a relative value is passed over in
// favour of HOME. An empty result means that neither variable gives a place.
std::string default_store_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return std::string(data_home) + "/tallymate/diary";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/tallymate/diary";
  return "";
}

// Parsing serves only as a check here: the caller gets the raw block, and never one that
// entries_of_block refused.
std::optional<Bytes> load_store(const std::string& path, std::string& error) {
  Bytes block;
  if (!read_store(path, block, error)) return std::nullopt;
  BlockFault fault;
  if (!entries_of_block(block, fault)) {
    error = "the diary " + path + " is damaged (" + fault.why +
            "); `tallymate diary check` names its first bad entry, and `tallymate diary "
            "clear` starts an empty diary and keeps the damaged file beside it";
    return std::nullopt;
  }
  return block;
}

// Unlike load_store, this hands back the fault itself. While read is false, error holds the reason
// and the other results mean nothing; a missing file counts as read.
StoreCheck check_store(const std::string& path) {
  StoreCheck check;
  Bytes block;
  if (!read_store(path, block, check.error)) return check;
  check.read = true;
  BlockFault fault;
  if (const auto entries = entries_of_block(block, fault)) {
    check.entries = entries->size();
  } else {
    check.fault = fault;
  }
  return check;
}

// Returns the name of the kept copy, or "" with error set; the diary also stays at path. A hard
// link shares its contents with the diary, so the diary must afterwards be replaced, not written
// in place, or the kept copy would change with it.
std::string keep_damaged_store(const std::string& path, std::string& error) {
  for (int n = 1; n <= kMostDamagedCopies; ++n) {
    const std::string name = path + ".damaged" + (n == 1 ? "" : "." + std::to_string(n));
    // The file itself, also where the store is a symbolic link; never over an
    // earlier copy.
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno == EEXIST) continue;
    // These errors mean that a link cannot be made here, for example across file systems, while a
    // plain copy may still work. Others end the search.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) break;
    if (copy_exclusively(path, name, error)) return name;
    // Another process may have taken the name since linkat failed, so the next number is tried.
    if (errno == EEXIST) continue;
    if (error.empty())
      error = "cannot keep a copy of the damaged diary " + path + ": " + errno_text();
    return "";
  }
  // Reached after a link error that a copy would not help, and also when all names up to
  // .damaged.99 are taken.
  error = "cannot keep a copy of the damaged diary " + path + ": " + errno_text();
  return "";
}

// The block is written unchecked, so the caller must pass a well-formed one, or the next
// load_store will refuse the diary.
std::string save_store(const std::string& path, const Bytes& block) {
  if (const std::string error = make_directory_of(path); !error.empty()) return error;
  const ReplaceResult r = replace_file(
      path, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()), {});
  if (r.ok()) return "";
  if (r.disk_full()) {
    return "cannot write the diary " + path + ": " + std::strerror(r.error) +
           " (a full disk or the file-size limit); the diary is as it was";
  }
  return "cannot write the diary " + path + " (" + r.step + "): " + std::strerror(r.error) +
         "; the diary is as it was";
}

std::string lock_store(const std::string& path, int wait_seconds, bool quiet, FileLock& lock) {
  if (const std::string error = make_directory_of(path); !error.empty()) return error;
  // The first try does not wait, so the notice appears only when there is something to wait for;
  // the second try gets the full time, 5 s becoming 5000 ms.
  LockResult result = lock.acquire_path(path, 0);
  if (result == LockResult::busy) {
    if (!quiet) {
      std::fprintf(stderr, "tallymate: waiting for the diary %s: another command is changing it\n",
                   path.c_str());
    }
    result = lock.acquire_path(path, wait_seconds * kMillisecondsPerSecond);
  }
  switch (result) {
    case LockResult::locked:
      return "";
    case LockResult::busy:
      return "the diary " + path + " is still being changed by another command after " +
             std::to_string(wait_seconds) + " s; the diary is as it was";
    default:
      return "cannot lock the diary " + path + ": " + errno_text();
  }
}

// Locking comes before reading: a block read first could be outdated by the time the lock is held,
// and saving it would undo another command's change. If loading fails, the lock is left to the
// caller's FileLock.
std::optional<Bytes> lock_and_load_store(const std::string& path, int wait_seconds, bool quiet,
                                         FileLock& lock, std::string& error) {
  error = lock_store(path, wait_seconds, quiet, lock);
  if (!error.empty()) return std::nullopt;
  return load_store(path, error);
}

}  // namespace kesto::tallymate
