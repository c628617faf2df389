#include "formats/ical/vdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/ical/sync_state.h"

namespace kesto::ical {
namespace {

constexpr std::size_t kLongestSafeName = 200;  // of the UID's form, before ".ics"

std::string errno_text(int e) {
  return std::strerror(e);
}

bool is_safe_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '_' || b == '.' || b == '@';
}

}  // namespace

bool is_item_name(std::string_view name) {
  return name.size() > 4 && name[0] != '.' && name.substr(name.size() - 4) == ".ics";
}

std::string item_file_name(const std::string& uid, const std::set<std::string>& taken) {
  std::string base;
  for (std::size_t i = 0; i < uid.size(); ++i) {
    const auto b = static_cast<unsigned char>(uid[i]);
    if (is_safe_byte(b) && !(i == 0 && b == '.')) {
      base += static_cast<char>(b);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      base += hex;
    }
  }
  if (base.empty() || base.size() > kLongestSafeName) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "kesto-%016llx", static_cast<unsigned long long>(fnv1a(uid)));
    base = hex;
  }
  std::string name = base + ".ics";
  for (int n = 2; taken.contains(name); ++n) name = base + "-" + std::to_string(n) + ".ics";
  return name;
}

std::optional<Vdir> Vdir::open(const std::string& path, DiskCalls* calls, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    error = path + ": " +
            (errno == ENOENT    ? std::string("no such directory")
             : errno == ENOTDIR ? std::string("not a directory")
                                : errno_text(errno));
    return std::nullopt;
  }
  return Vdir(path, std::move(fd), calls);
}

std::string file_stamp(const struct stat& st) {
  char text[96];
  std::snprintf(text, sizeof text, "%llx.%llx.%llx.%llx",
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_ctim.tv_nsec));
  return text;
}

std::string Vdir::stamp(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  return file_stamp(st);
}

bool Vdir::list(std::vector<VdirItemFile>& items, std::vector<std::string>& too_big,
                std::string& error,
                const std::function<bool(const std::string&, const std::string&)>& known) const {
  items.clear();
  too_big.clear();
  const int copy = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    error = path_ + ": cannot be read: " + errno_text(errno);
    return false;
  }
  rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    if (is_item_name(d->d_name)) names.emplace_back(d->d_name);
  }
  const int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) {
    error = path_ + ": cannot be read: " + errno_text(read_errno);
    return false;
  }
  std::sort(names.begin(), names.end());
  std::string bytes;
  for (const std::string& name : names) {
    struct stat st {};
    // Only regular files are items; a link or a directory named *.ics is not.
    if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      error = path_ + "/" + name + ": " + errno_text(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (static_cast<std::size_t>(st.st_size) > kMaxItemSize) {
      too_big.push_back(name);
      continue;
    }
    VdirItemFile item{name, file_stamp(st), false, 0};
    if (!known || !known(name, item.stamp)) {
      if (!read(name, bytes, error)) {
        if (errno == ENOENT) continue;
        return false;
      }
      item.read = true;
      item.hash = fnv1a(bytes);
    }
    items.push_back(std::move(item));
  }
  return true;
}

bool Vdir::read(const std::string& name, std::string& bytes, std::string& error) const {
  bytes.clear();
  UniqueFd fd(openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    const int e = errno;
    error = path_ + "/" + name + ": cannot be opened: " + errno_text(e);
    errno = e;
    return false;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = calls().read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      error = path_ + "/" + name + ": cannot be read: " + errno_text(e);
      errno = e;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxItemSize) {
      error = path_ + "/" + name + ": more than " + std::to_string(kMaxItemSize) + " bytes";
      errno = EFBIG;
      return false;
    }
  }
  return true;
}

ReplaceResult Vdir::write(const std::string& name, std::string_view bytes) {
  if (!swept_) {
    remove_dead_leftovers(fd_.get(), calls());
    swept_ = true;
  }
  Replacement r;
  ReplaceOptions options;
  options.calls = calls_;
  options.remove_leftovers = false;
  options.sync_directory = false;
  ReplaceResult result = r.begin_at(fd_.get(), name, path_ + "/" + name, options);
  if (!result.ok()) return result;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = calls().write(r.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.error = n == 0 ? ENOSPC : errno;
      result.step = "write";
      r.abandon();
      return result;
    }
    done += static_cast<std::size_t>(n);
  }
  return r.commit();
}

int Vdir::remove(const std::string& name) const {
  return unlinkat(fd_.get(), name.c_str(), 0) != 0 ? errno : 0;
}

int Vdir::sync() const {
  return calls().fsync(fd_.get()) != 0 ? errno : 0;
}

}  // namespace kesto::ical
