#include "formats/ical/vdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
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

unsigned stat_threads() {
  unsigned processors = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    processors = static_cast<unsigned>(CPU_COUNT(&set));
  if (processors == 0) processors = std::thread::hardware_concurrency();  // more than the set holds
  return std::clamp(processors, 1u, kMostStatThreads);
}

// The batches of names the lister hands out, each stat'ed (and checked) by
// the one thread that took it; their concatenation is the listing in the
// directory's order. A deque: a batch taken stays where it is while the
// lister adds more.
struct ItemStatsUnderWay::Shared {
  // Names in a batch: few, so that the stats begin soon after the listing.
  static constexpr std::size_t kBatch = 128;
  struct Found {
    struct stat st;
    int error;  // of the stat
  };
  // Its names in one string, each followed by its NUL (the lister's work
  // kept small), and, once stat'ed and kept, their stats.
  struct Batch {
    std::string names;
    std::vector<std::uint32_t> starts;  // of each name in names
    std::vector<Found> found;           // each name's, when kept

    std::size_t size() const { return starts.size(); }
    const char* name(std::size_t i) const { return names.data() + starts[i]; }
    std::string_view view(std::size_t i) const {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : names.size();
      return {name(i), end - starts[i] - 1};
    }
  };
  enum class End { untold, listing, check };  // what finishes the work

  explicit Shared(const Vdir& v) : vdir(v), most_threads(stat_threads()) {}

  void list();
  void work();
  void add_stat_thread();
  void keep_stats(Batch& batch) const;
  void check(Batch& batch);
  void end_with(End e, const Check* c = nullptr) {
    const std::lock_guard hold(mutex);
    end = e;
    holds = c;
    more.notify_all();
  }
  void stop() {
    const std::lock_guard hold(mutex);
    stopped = true;
    more.notify_all();
  }

  const Vdir& vdir;
  const unsigned most_threads;
  std::mutex mutex;
  std::condition_variable more;  // work was added, or the end told
  // Under mutex:
  std::deque<Batch> batches;
  std::size_t taken = 0;          // batches taken to be stat'ed
  std::vector<Batch*> unchecked;  // stat'ed before the check was given
  bool listed = false;
  int list_error = 0;    // of the listing, once listed
  bool stopped = false;  // nothing more is wanted
  End end = End::untold;
  const Check* holds = nullptr;  // with End::check
  std::size_t items = 0;         // item files checked
  int stat_error = 0;            // of a file checked, other than ENOENT
  std::string failed_name;       // of that file
  bool fails = false;            // an item file failed holds
  // Started by the lister alone, joined once it has ended.
  std::vector<std::jthread> helpers;
};

namespace {

// Only regular files are items; a link or a directory named *.ics is not,
// nor a file gone since the listing (ENOENT).
bool is_item(int error, const struct stat& st) {
  return error == 0 && S_ISREG(st.st_mode);
}

bool failed_stat(int error) {
  return error != 0 && error != ENOENT;
}

}  // namespace

void ItemStatsUnderWay::Shared::keep_stats(Batch& batch) const {
  batch.found.resize(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Found& f = batch.found[i];
    f.error =
        fstatat(vdir.descriptor(), batch.name(i), &f.st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
  }
}

// Checks each file of the batch, stat'ed now or kept from before, and lets
// go of it: by the thread that checked it, beside the others, rather than
// by the finish after them all.
void ItemStatsUnderWay::Shared::check(Batch& batch) {
  std::size_t count = 0;
  int failed_error = 0;
  std::string failed_at;
  bool fail = false;
  const bool kept = !batch.found.empty();
  for (std::size_t i = 0; i < batch.size() && failed_error == 0 && !fail; ++i) {
    struct stat here {};
    const struct stat& st = kept ? batch.found[i].st : here;
    const int error =
        kept ? batch.found[i].error
             : (fstatat(vdir.descriptor(), batch.name(i), &here, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                                                                                           : 0);
    if (failed_stat(error)) {
      failed_error = error;
      failed_at = batch.view(i);
    } else if (is_item(error, st)) {
      ++count;
      fail = !(*holds)({batch.view(i), st, stamp_text(st).view()});
    }
  }
  batch = Batch();
  const std::lock_guard hold(mutex);
  items += count;
  if (failed_error != 0 && stat_error == 0) {
    stat_error = failed_error;
    failed_name = std::move(failed_at);
  }
  if (failed_error != 0 || fail) {
    fails = fails || fail;
    stopped = true;  // the answer is had: the rest is not wanted
    more.notify_all();
  }
}

// The stats are a listing's time, nearly all of it in the kernel: those of
// thousands of files are taken by a few threads at once, each a batch at a
// time, from the first batch the listing gives on. Given a check, each
// thread checks what it stats, and what was stat'ed before the check.
void ItemStatsUnderWay::Shared::work() {
  for (;;) {
    Batch* to_stat = nullptr;
    Batch* to_check = nullptr;
    {
      std::unique_lock hold(mutex);
      more.wait(hold, [this] {
        return stopped || taken < batches.size() || (holds != nullptr && !unchecked.empty()) ||
               (listed && taken == batches.size() && end != End::untold);
      });
      if (stopped) return;
      if (taken < batches.size()) {
        to_stat = &batches[taken++];
        if (holds != nullptr) to_check = to_stat;
      } else if (holds != nullptr && !unchecked.empty()) {
        to_check = unchecked.back();
        unchecked.pop_back();
      } else {
        return;  // listed, every batch taken, and nothing left to check
      }
    }
    if (to_check != nullptr) {
      check(*to_check);
      continue;
    }
    keep_stats(*to_stat);
    bool check_now = false;
    {
      const std::lock_guard hold(mutex);
      if (holds != nullptr) {
        check_now = true;
      } else if (end == End::untold) {
        unchecked.push_back(to_stat);
        more.notify_one();
      }
    }
    if (check_now) check(*to_stat);
  }
}

void ItemStatsUnderWay::Shared::add_stat_thread() {
  try {
    helpers.emplace_back([this] { work(); });
  } catch (const std::system_error&) {  // no thread to be had: the others take its share
  }
}

void ItemStatsUnderWay::Shared::list() {
  // A directory stream of its own (no copy of the descriptor, which would
  // share its place with any other listing of the vdir).
  const int own = openat(vdir.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = own < 0 ? nullptr : fdopendir(own);
  int read_errno = 0;
  if (dir == nullptr) {
    read_errno = errno;
    if (own >= 0) ::close(own);
  } else {
    Batch batch;
    std::size_t count = 0;
    const auto hand_out = [&] {
      const std::lock_guard hold(mutex);
      batches.push_back(std::move(batch));
      batch = Batch();
      more.notify_one();
      return !stopped;
    };
    for (;;) {
      errno = 0;
      const dirent* d = readdir(dir);
      if (d == nullptr) {
        read_errno = errno;
        break;
      }
      if (!is_item_name(d->d_name)) continue;
      batch.starts.push_back(static_cast<std::uint32_t>(batch.names.size()));
      batch.names.append(d->d_name, std::strlen(d->d_name) + 1);
      if (++count % kFilesPerStatThread == 0 && helpers.size() + 1 < most_threads) {
        add_stat_thread();
      }
      if (batch.size() == kBatch && !hand_out()) break;
    }
    if (batch.size() != 0) hand_out();
    closedir(dir);
  }
  const std::lock_guard hold(mutex);
  list_error = read_errno;
  listed = true;
  more.notify_all();
}

ItemStatsUnderWay::ItemStatsUnderWay(const Vdir& vdir) : shared_(std::make_unique<Shared>(vdir)) {
  try {
    lister_ = std::jthread([shared = shared_.get()] {
      shared->list();
      shared->work();
    });
  } catch (const std::system_error&) {  // no thread to be had: the finish lists
  }
}

ItemStatsUnderWay::~ItemStatsUnderWay() {
  shared_->stop();
  wait_for_all();
}

void ItemStatsUnderWay::wait_for_all() {
  if (lister_.joinable()) lister_.join();
  shared_->helpers.clear();  // joins them: the lister, which starts them, has ended
}

void ItemStatsUnderWay::take_part() {
  if (!lister_.joinable()) shared_->list();
  shared_->work();
  wait_for_all();
}

bool ItemStatsUnderWay::finish(std::vector<Vdir::ItemStat>& items, std::string& error) {
  items.clear();
  shared_->end_with(Shared::End::listing);
  take_part();
  if (shared_->list_error != 0) {
    error = shared_->vdir.path() + ": cannot be read: " + errno_text(shared_->list_error);
    return false;
  }
  std::size_t count = 0;
  for (const Shared::Batch& batch : shared_->batches) count += batch.size();
  items.reserve(count);
  for (const Shared::Batch& batch : shared_->batches) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Shared::Found& f = batch.found[i];
      if (failed_stat(f.error)) {
        error =
            shared_->vdir.path() + "/" + std::string(batch.view(i)) + ": " + errno_text(f.error);
        items.clear();
        return false;
      }
      if (is_item(f.error, f.st)) {
        items.push_back({std::string(batch.view(i)), f.st, stamp_text(f.st)});
      }
    }
  }
  return true;
}

ItemStatsUnderWay::Checked ItemStatsUnderWay::finish_checking(const Check& holds,
                                                              std::string& error) {
  shared_->end_with(Shared::End::check, &holds);
  take_part();
  Checked checked;
  if (shared_->list_error != 0) {
    error = shared_->vdir.path() + ": cannot be read: " + errno_text(shared_->list_error);
  } else if (shared_->stat_error != 0) {
    error =
        shared_->vdir.path() + "/" + shared_->failed_name + ": " + errno_text(shared_->stat_error);
  } else {
    checked.whole = true;
    checked.all_hold = !shared_->fails;
    checked.items = shared_->items;
  }
  return checked;
}

bool Vdir::stat_items(std::vector<ItemStat>& items, std::string& error) const {
  ItemStatsUnderWay stats(*this);
  return stats.finish(items, error);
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
