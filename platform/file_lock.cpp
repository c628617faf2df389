#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/dos_names.h"

namespace kesto {

namespace {

constexpr std::size_t kLongestEscapedName = 160;
constexpr int kRetryStepMs = 10;

std::string hex(std::uint64_t value) {
  char digits[17];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return std::string(digits, end);
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool plain_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string escaped(const std::string& name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (plain_byte(byte)) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  if (out.size() <= kLongestEscapedName) return out;
  std::string hash = hex(fnv1a(name));
  return "#" + std::string(16 - hash.size(), '0') + hash;
}

// A directory of the user (the effective user's id) alone, made when
// missing: another user must not be able to hold (or remove) the user's
// locks.
bool private_directory(const std::string& path, uid_t user) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != user || (info.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(int fd, const std::string& path) {
  struct stat open;
  struct stat named;
  return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Sleeps up to ms; false when a signal cut the sleep short.
bool pause_for(int ms) {
  timespec step{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  return nanosleep(&step, nullptr) == 0;
}

}  // namespace

std::optional<LockKey> lock_key_at(int directory, const std::string& name) {
  struct stat info;
  if (fstat(directory, &info) != 0) return std::nullopt;
  return LockKey{info.st_dev, info.st_ino, name};
}

std::optional<LockKey> lock_key_of_path(const std::string& path) {
  std::string end;
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  if (!link_chain_end(path, end)) return std::nullopt;
  struct stat info;
  if (stat(directory_of(end).c_str(), &info) != 0) return std::nullopt;
  const std::size_t slash = end.rfind('/');
  return LockKey{info.st_dev, info.st_ino,
                 slash == std::string::npos ? end : end.substr(slash + 1)};
}

std::string lock_directory() {
  const uid_t user = geteuid();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  if (runtime != nullptr && *runtime != '\0' && stat(runtime, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    const std::string dir = std::string(runtime) + "/kesto";
    return private_directory(dir, user) ? dir : "";
  }
  const std::string dir = "/tmp/kesto-" + std::to_string(user);
  return private_directory(dir, user) ? dir : "";
}

std::string lock_file_name(const LockKey& key) {
  return "file-" + hex(key.device) + "-" + hex(key.inode) + "-" + escaped(key.name) + ".lock";
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    inherited_ = other.inherited_;
  }
  return *this;
}

// The parent's descriptor is taken only when it is the open lock file of
// this very key and its lock is held through it (a second flock on the same
// open file succeeds; on another process's lock it would not).
bool FileLock::adopt_inherited(const std::string& path) {
  const char* value = std::getenv(kInheritedLockVariable);
  if (value == nullptr || *value == '\0') return false;
  int fd = -1;
  const char* end = value + std::char_traits<char>::length(value);
  const auto parsed = std::from_chars(value, end, fd);
  if (parsed.ec != std::errc() || parsed.ptr != end || fd < 0) return false;
  if (fcntl(fd, F_GETFD) < 0 || !same_file(fd, path)) return false;
  if (system_disk_calls().lock(fd) != 0) return false;
  fd_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!fd_.valid()) return false;
  path_ = path;
  inherited_ = true;
  return true;
}

LockResult FileLock::try_once(const std::string& path, DiskCalls& calls) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return LockResult::failed;
    if (calls.lock(fd.get()) != 0) {
      return errno == EWOULDBLOCK ? LockResult::busy : LockResult::failed;
    }
    // Its holder removed the file before letting go: ours is a lock on
    // nothing, so the lock file is made anew.
    if (!same_file(fd.get(), path)) continue;
    fd_ = std::move(fd);
    path_ = path;
    inherited_ = false;
    return LockResult::locked;
  }
}

LockResult FileLock::acquire(const LockKey& key, int wait_ms, DiskCalls* calls) {
  const std::string directory = lock_directory();
  if (directory.empty()) return LockResult::failed;
  const std::string path = directory + "/" + lock_file_name(key);
  if (adopt_inherited(path)) return LockResult::locked;
  DiskCalls& disk = calls != nullptr ? *calls : system_disk_calls();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const LockResult result = try_once(path, disk);
    if (result != LockResult::busy) return result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return LockResult::busy;
    if (!pause_for(static_cast<int>(std::min<long long>(left, kRetryStepMs)))) {
      return LockResult::busy;
    }
  }
}

LockResult FileLock::acquire_path(const std::string& path, int wait_ms, DiskCalls* calls) {
  const std::optional<LockKey> key = lock_key_of_path(path);
  if (!key) return LockResult::failed;
  return acquire(*key, wait_ms, calls);
}

// Removed while still held, so that nobody can take a lock on the file
// between its removal and the end of this lock; a waiter that opened it
// before finds it removed once it has the lock, and makes a new one.
void FileLock::release() {
  if (!fd_.valid()) return;
  if (!inherited_ && same_file(fd_.get(), path_)) unlink(path_.c_str());
  fd_.reset();
  path_.clear();
  inherited_ = false;
}

}  // namespace kesto
