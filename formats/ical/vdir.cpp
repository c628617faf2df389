#include "formats/ical/vdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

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

StampText stamp_text(const struct stat& st) {
  const unsigned long long parts[] = {
      static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
          static_cast<unsigned long long>(st.st_mtim.tv_nsec),
      static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull +
          static_cast<unsigned long long>(st.st_ctim.tv_nsec)};
  // Each in lower-case hex without leading zeros, joined by ".".
  StampText stamp;
  char* const end = stamp.text + sizeof stamp.text;
  char* at = stamp.text;
  for (const unsigned long long part : parts) {
    if (at != stamp.text) *at++ = '.';
    at = std::to_chars(at, end, part, 16).ptr;
  }
  stamp.size = static_cast<std::size_t>(at - stamp.text);
  return stamp;
}

std::string file_stamp(const struct stat& st) {
  return std::string(stamp_text(st).view());
}

std::string Vdir::stamp(const std::string& name) const {
  struct stat st {};
  if (fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  return file_stamp(st);
}

namespace {

// Files one thread of a listing stats at the least: a small vdir is
// stat'ed by the listing's own thread.
constexpr std::size_t kFilesPerThread = 512;
constexpr unsigned kMostThreads = 4;

// Stats each item named in the directory. The stats are a listing's time,
// nearly all of it in the kernel: those of thousands of files are taken by
// a few threads at once, each its share.
void stat_each(int directory, std::vector<Vdir::ItemStat>& items) {
  const auto stat_range = [directory, &items](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Vdir::ItemStat& item = items[i];
      if (fstatat(directory, item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
        item.error = errno;
      } else {
        item.stamp = stamp_text(item.st);
      }
    }
  };
  const unsigned threads = static_cast<unsigned>(
      std::clamp<std::size_t>(items.size() / kFilesPerThread, 1,
                              std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads)));
  const std::size_t share = (items.size() + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    const std::size_t from = t * share, to = std::min(items.size(), from + share);
    try {
      helpers.emplace_back(stat_range, from, to);
    } catch (const std::system_error&) {  // no thread to be had: this one takes that share
      stat_range(from, to);
    }
  }
  stat_range(0, std::min(items.size(), share));
}

}  // namespace

bool Vdir::stat_items(std::vector<ItemStat>& items, std::string& error) const {
  items.clear();
  const int copy = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) ::close(copy);
    error = path_ + ": cannot be read: " + errno_text(errno);
    return false;
  }
  rewinddir(dir);
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    if (is_item_name(d->d_name)) items.push_back({d->d_name, {}, 0, {}});
  }
  const int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) {
    error = path_ + ": cannot be read: " + errno_text(read_errno);
    return false;
  }
  stat_each(fd_.get(), items);
  // Only regular files are items; a link or a directory named *.ics is not.
  const auto failed = std::find_if(items.begin(), items.end(), [](const ItemStat& item) {
    return item.error != 0 && item.error != ENOENT;  // ENOENT: gone since the listing
  });
  if (failed != items.end()) {
    error = path_ + "/" + failed->name + ": " + errno_text(failed->error);
    items.clear();
    return false;
  }
  std::erase_if(items, [](const ItemStat& item) {
    return item.error == ENOENT || !S_ISREG(item.st.st_mode);
  });
  return true;
}

bool Vdir::list(std::vector<VdirItemFile>& items, std::vector<std::string>& too_big,
                std::string& error,
                const std::function<bool(const std::string&, const std::string&)>& known) const {
  items.clear();
  too_big.clear();
  std::vector<ItemStat> found;
  if (!stat_items(found, error)) return false;
  std::sort(found.begin(), found.end(),
            [](const ItemStat& a, const ItemStat& b) { return a.name < b.name; });
  std::string bytes;
  for (ItemStat& f : found) {
    if (static_cast<std::size_t>(f.st.st_size) > kMaxItemSize) {
      too_big.push_back(std::move(f.name));
      continue;
    }
    VdirItemFile item{std::move(f.name), std::string(f.stamp.view()), false, 0};
    if (!known || !known(item.name, item.stamp)) {
      if (!read(item.name, bytes, error)) {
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
