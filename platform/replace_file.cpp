#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"

namespace kesto {

namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kRandomLetters = 6;
constexpr int kNameAttempts = 100;

// SIGINT, SIGTERM and SIGHUP blocked and SIGXFSZ ignored while it lives;
// both as they were afterwards (a signal held back then takes effect).
class SignalHold {
 public:
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (const int number : kHeldSignals) sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, &mask_before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &xfsz_before_);
  }
  ~SignalHold() {
    sigaction(SIGXFSZ, &xfsz_before_, nullptr);
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t mask_before_;
  struct sigaction xfsz_before_ {};
};

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool entry_info(int directory, const std::string& name, struct stat& info) {
  return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool exists(int directory, const std::string& name) {
  struct stat info;
  return entry_info(directory, name, info);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in the directory is still the file open at fd.
bool names_open_file(int directory, const std::string& name, int fd) {
  struct stat named;
  struct stat open;
  return entry_info(directory, name, named) && fstat(fd, &open) == 0 && same_file(named, open);
}

std::string random_letters() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomLetters];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness: the creation's O_EXCL still keeps names apart.
    static unsigned counter = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      bytes[i] = static_cast<unsigned char>((static_cast<unsigned>(getpid()) >> i) + counter++);
    }
  }
  std::string letters;
  for (const unsigned char byte : bytes) letters += kLetters[byte % (sizeof kLetters - 1)];
  return letters;
}

bool is_replacement_name(std::string_view name) {
  if (name.size() != kReplacementPrefix.size() + kRandomLetters) return false;
  if (name.substr(0, kReplacementPrefix.size()) != kReplacementPrefix) return false;
  for (const char c : name.substr(kReplacementPrefix.size())) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Best effort: the data was on disk before the rename, and the rename has
// put the new file in place, so a directory that cannot be opened or synced
// (some file systems cannot sync one) changes nothing that could be reported.
void sync_directory(int directory) {
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}

// The names of the directory that look like a replacement's files.
std::vector<std::string> leftover_names(int directory) {
  std::vector<std::string> names;
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kReplacementPrefix.size()) == kReplacementPrefix) names.emplace_back(name);
  }
  closedir(listing);
  return names;
}

// The file's lock is had only once its replacement has died. It is checked
// that the name still names the file locked: a cleaner before us may have
// removed it, and a new replacement taken the name.
int remove_if_dead(int directory, const std::string& name, DiskCalls& calls) {
  UniqueFd fd(openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || calls.lock(fd.get()) != 0) return 0;
  if (!names_open_file(directory, name, fd.get())) return 0;
  const std::string old = name + std::string(kOldFileSuffix);
  int removed = 0;
  if (unlinkat(directory, old.c_str(), 0) == 0) ++removed;
  if (unlinkat(directory, name.c_str(), 0) == 0) ++removed;
  return removed;
}

// A second name of an old file whose replacement's own file is gone: the
// name of that file is taken (and locked) for as long as the second name is
// removed, so that no new replacement can be making one of that name.
int remove_orphan(int directory, const std::string& old, DiskCalls& calls) {
  const std::string name = old.substr(0, old.size() - kOldFileSuffix.size());
  UniqueFd fd(
      openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return 0;  // there is one: remove_if_dead's business
  int removed = 0;
  if (calls.lock(fd.get()) == 0 && names_open_file(directory, name, fd.get()) &&
      unlinkat(directory, old.c_str(), 0) == 0) {
    ++removed;
  }
  unlinkat(directory, name.c_str(), 0);
  return removed;
}

}  // namespace

bool ReplaceResult::disk_full() const {
  return is_disk_full_errno(error);
}

std::string numbered_backup(const std::string& name, int number) {
  return name + ".~" + std::to_string(number) + "~";
}

int remove_dead_leftovers(int directory, DiskCalls& calls) {
  const std::vector<std::string> names = leftover_names(directory);
  int removed = 0;
  for (const std::string& name : names) {
    if (is_replacement_name(name)) removed += remove_if_dead(directory, name, calls);
  }
  for (const std::string& name : names) {
    const bool old =
        name.size() > kOldFileSuffix.size() &&
        name.compare(name.size() - kOldFileSuffix.size(), std::string::npos, kOldFileSuffix) == 0 &&
        is_replacement_name(name.substr(0, name.size() - kOldFileSuffix.size()));
    if (old && exists(directory, name)) removed += remove_orphan(directory, name, calls);
  }
  return removed;
}

struct Replacement::State {
  ReplaceOptions options;
  DiskCalls* calls = nullptr;
  std::unique_ptr<SignalHold> signals;  // released last
  UniqueFd directory;
  std::string name;   // the file replaced
  std::string shown;  // its name for the user
  std::string temp;   // the new file's name
  UniqueFd fd;        // the new file
  UniqueFd lock;      // a second descriptor of it, locked until the end

  enum class Backup { none, linked, moved };

  ReplaceResult create_new_file(mode_t mode);
  ReplaceResult finish();
  Backup keep_backup();
  void move_backups_up();
  void restore_moved_backup();
  void remove_new_file() { unlinkat(directory.get(), temp.c_str(), 0); }
  void warn(const std::string& text) const {
    if (options.warn) options.warn(text);
  }
};

Replacement::Replacement() = default;
Replacement::~Replacement() {
  abandon();
}
Replacement::Replacement(Replacement&&) noexcept = default;
Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Replacement::active() const {
  return state_ != nullptr;
}
int Replacement::fd() const {
  return state_->fd.get();
}
int Replacement::directory() const {
  return state_->directory.get();
}
const std::string& Replacement::name() const {
  return state_->name;
}

// The old file, if any, must be a regular file that could be written in
// place: a read-only file stays protected although its directory would
// allow the rename.
ReplaceResult Replacement::begin_at(int directory, const std::string& name,
                                    const std::string& shown, const ReplaceOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->calls = options.calls != nullptr ? options.calls : &system_disk_calls();
  if (options.hold_signals) state->signals = std::make_unique<SignalHold>();
  state->directory.reset(fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!state->directory.valid()) return ReplaceResult{errno, "create"};
  state->name = name;
  state->shown = shown;
  // The old file's mode, or for a new file the umask's (asked only then:
  // two system calls).
  mode_t mode = 0;
  struct stat old_file;
  if (entry_info(directory, name, old_file)) {
    if (S_ISDIR(old_file.st_mode)) return ReplaceResult{EISDIR, "create"};
    if (!S_ISREG(old_file.st_mode)) return ReplaceResult{EACCES, "create"};
    if (faccessat(directory, name.c_str(), W_OK, 0) != 0) return ReplaceResult{errno, "create"};
    mode = old_file.st_mode & 0777;
  } else if (errno != ENOENT) {
    return ReplaceResult{errno, "create"};
  } else {
    mode = 0666 & ~current_umask();
  }
  if (options.remove_leftovers) remove_dead_leftovers(directory, *state->calls);
  if (ReplaceResult r = state->create_new_file(mode); !r.ok()) return r;
  state_ = std::move(state);
  return ReplaceResult{};
}

ReplaceResult Replacement::begin(const std::string& path, const ReplaceOptions& options) {
  std::string end;
  if (path.empty()) return ReplaceResult{ENOENT, "create"};
  if (!link_chain_end(path, end)) return ReplaceResult{errno, "create"};
  const UniqueFd directory(::open(directory_of(end).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return ReplaceResult{errno, "create"};
  return begin_at(directory.get(), base_name(end), end, options);
}

// A cleaner of leftovers that takes the new file's lock before us removes
// the file: the name is checked once the lock is ours, and a new one made
// when it was lost.
ReplaceResult Replacement::State::create_new_file(mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = std::string(kReplacementPrefix) + random_letters();
    fd.reset(openat(directory.get(), temp.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return ReplaceResult{errno, "create"};
    }
    lock.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock.valid() || calls->lock(lock.get()) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) continue;  // a cleaner has it, and removes it
      remove_new_file();
      return ReplaceResult{error, "create"};
    }
    if (!names_open_file(directory.get(), temp, fd.get())) continue;
    if (fchmod(fd.get(), mode) != 0) {
      const int error = errno;
      remove_new_file();
      return ReplaceResult{error, "create"};
    }
    return ReplaceResult{};
  }
  return ReplaceResult{EEXIST, "create"};
}

ReplaceResult Replacement::commit() {
  if (state_ == nullptr) return ReplaceResult{EBADF, "commit"};
  std::unique_ptr<State> state = std::move(state_);
  return state->finish();
}

void Replacement::abandon() {
  if (state_ == nullptr) return;
  std::unique_ptr<State> state = std::move(state_);
  state->remove_new_file();
  // The descriptors go, and then the signals held back come in.
}

// The new file takes the old one's place only once its data is on disk;
// until the rename the old file is untouched, so any failure on the way
// keeps it. The lock on the new file is held to the end, so that no cleaner
// takes this replacement's files for a dead one's.
ReplaceResult Replacement::State::finish() {
  int error = 0;
  const char* step = "";
  if (calls->fsync(fd.get()) != 0) {
    error = errno;
    step = "sync";
  }
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd.release()) != 0 && error == 0 && errno != EINTR) {
    error = errno;
    step = "close";
  }
  Backup backup = Backup::none;
  if (error == 0 && options.backups > 0 && exists(directory.get(), name)) backup = keep_backup();
  if (error == 0 && calls->rename(directory.get(), temp.c_str(), name.c_str()) != 0) {
    error = errno;
    step = "rename";
  }
  if (error != 0) {
    remove_new_file();
    if (backup == Backup::moved) restore_moved_backup();
    return ReplaceResult{error, step};
  }
  if (options.sync_directory) sync_directory(directory.get());
  return ReplaceResult{};
}

// The old file gets a second name beside the new file (a hard link), the
// older backups move up, and that name becomes NAME.~1~ in one rename. An
// old file that already is NAME.~1~ (a second replacement of the same old
// file, a link made by hand) is kept once, not moved up beside itself; and
// a rename between two names of one file does nothing and reports success,
// so the second name is removed after it when it is still there.
Replacement::State::Backup Replacement::State::keep_backup() {
  const int dir = directory.get();
  const std::string first = numbered_backup(name, 1);
  const std::string linked = temp + std::string(kOldFileSuffix);
  const bool have_link = calls->link(dir, name.c_str(), linked.c_str()) == 0;
  struct stat old_file;
  struct stat first_backup;
  if (have_link && entry_info(dir, linked, old_file) && entry_info(dir, first, first_backup) &&
      same_file(old_file, first_backup)) {
    unlinkat(dir, linked.c_str(), 0);
    return Backup::linked;
  }
  move_backups_up();
  if (have_link) {
    const bool renamed = calls->rename(dir, linked.c_str(), first.c_str()) == 0;
    const int error = errno;
    unlinkat(dir, linked.c_str(), 0);  // gone after a rename that did its work
    if (renamed) return Backup::linked;
    errno = error;
  }
  if (calls->rename(dir, name.c_str(), first.c_str()) == 0) return Backup::moved;
  warn("no backup of " + shown + " (" + std::strerror(errno) + "); it is replaced all the same");
  return Backup::none;
}

// NAME.~(count-1)~ becomes NAME.~count~ (the last one goes), and so on down
// to NAME.~1~. A backup that cannot move stops the moving: the newest backup
// then takes the place of NAME.~1~.
void Replacement::State::move_backups_up() {
  for (int number = options.backups - 1; number >= 1; --number) {
    const std::string older = numbered_backup(name, number);
    if (!exists(directory.get(), older)) continue;
    const std::string newer = numbered_backup(name, number + 1);
    if (calls->rename(directory.get(), older.c_str(), newer.c_str()) != 0) {
      warn("cannot move " + numbered_backup(shown, number) + " up (" + std::strerror(errno) +
           "); the new backup replaces " + numbered_backup(shown, 1));
      return;
    }
  }
}

// The new file did not take the old one's place: the old file goes back.
void Replacement::State::restore_moved_backup() {
  const std::string first = numbered_backup(name, 1);
  if (calls->rename(directory.get(), first.c_str(), name.c_str()) != 0) {
    warn("the old " + shown + " is now " + numbered_backup(shown, 1) + " (" + std::strerror(errno) +
         ")");
  }
}

ReplaceResult replace_file(const std::string& path, std::string_view data,
                           const ReplaceOptions& options) {
  Replacement replacement;
  if (ReplaceResult r = replacement.begin(path, options); !r.ok()) return r;
  DiskCalls& calls = options.calls != nullptr ? *options.calls : system_disk_calls();
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t piece = std::min<std::size_t>(data.size() - done, SSIZE_MAX);
    const ssize_t n = calls.write(replacement.fd(), data.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? ENOSPC : errno;
      replacement.abandon();
      return ReplaceResult{error, "write"};
    }
    done += static_cast<std::size_t>(n);
  }
  return replacement.commit();
}

}  // namespace kesto
