/*
 * Makes chosen platform calls fail so that tests can watch the code above them meet errors, a full
 * disk, failed allocations or sudden death. Faults are armed one by one through the setters, or as
 * a comma-separated list through configure, which uses the same setters. The calls then count
 * themselves against the armed fault and either return the failure or pass on to base(). File
 * faults act at two levels: the overrides answer with a DOS error without entering the base, while
 * BreakableCalls fails single disk calls beneath it, so that the base's own error handling runs
 * too.
 */
#include "tests/support/fault_platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"

namespace kesto {

namespace {

struct ErrnoName {
  const char* name;
  int value;
};

// The values come from the system's headers, so a fault list can name an error without knowing its
// number there. An error missing here can still be given as a number.
constexpr ErrnoName kErrnoNames[] = {
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EMFILE", EMFILE},   {"ENFILE", ENFILE},
    {"EACCES", EACCES}, {"EPERM", EPERM},     {"EISDIR", EISDIR},   {"EBADF", EBADF},
    {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC},   {"EDQUOT", EDQUOT},   {"EROFS", EROFS},
    {"EIO", EIO},       {"EBUSY", EBUSY},     {"ETXTBSY", ETXTBSY}, {"EEXIST", EEXIST},
    {"EINVAL", EINVAL}, {"EINTR", EINTR},     {"ENXIO", ENXIO},     {"EXDEV", EXDEV},
    {"EMLINK", EMLINK}, {"ENOSYS", ENOSYS},   {"ELOOP", ELOOP},     {"EWOULDBLOCK", EWOULDBLOCK},
};

// A positive decimal number of at most nine digits.
std::optional<int> parse_number(std::string_view text) {
  // Nine digits at most keep the sum below within an int (999999999 is less than 2^31 - 1). Zero
  // passes here; callers that need at least 1 test for it themselves.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The names match exactly, capitals included; any other text must be a number. Zero is refused
// because a fault with errno 0 is counted but never breaks its call.
std::optional<int> parse_errno(std::string_view text) {
  for (const ErrnoName& known : kErrnoNames) {
    if (text == known.name) return known.value;
  }
  std::optional<int> value = parse_number(text);
  if (value && *value > 0) return value;
  return std::nullopt;
}

std::optional<FileCall> file_call_named(std::string_view key) {
  if (key == "open") return FileCall::open;
  if (key == "create") return FileCall::create;
  if (key == "read") return FileCall::read;
  if (key == "write") return FileCall::write;
  if (key == "close") return FileCall::close;
  if (key == "sync") return FileCall::sync;
  if (key == "link") return FileCall::link;
  if (key == "rename") return FileCall::rename;
  if (key == "diskread") return FileCall::disk_read;
  if (key == "diskwrite") return FileCall::disk_write;
  if (key == "dir") return FileCall::directory;
  if (key == "lock") return FileCall::lock;
  return std::nullopt;
}

// One item of a fault list, read but not yet applied.
struct FaultItem {
  // A view into the string given to configure, so an item must not outlive that string.
  std::string_view key;
  int nth = 0;
  int errno_value = 0;
  Persistence persistence = Persistence::once;
};

// "call=N:ERRNO" for the file calls, "short=N", "alloc=N" (each N or N+),
// "unit=U", "handler=1", "clock=1", "die=CALL:N", "stop=CALL:N".
std::optional<FaultItem> parse_item(std::string_view item) {
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  FaultItem parsed;
  parsed.key = item.substr(0, equals);
  std::string_view value = item.substr(equals + 1);
  if (parsed.key == "die" || parsed.key == "stop") {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::optional<FileCall> call = file_call_named(value.substr(0, colon));
    std::optional<int> nth = parse_number(value.substr(colon + 1));
    // "+" has no meaning for these items: "die=write:3+" is refused, since parse_number takes
    // digits only.
    if (!call || !nth || *nth < 1) return std::nullopt;
    parsed.nth = *nth;
    parsed.errno_value = static_cast<int>(*call);  // the call, for a die item
    return parsed;
  }
  if (file_call_named(parsed.key)) {
    // The errno is cut off first, so that the count and its "+" can be read as for the other
    // items. "read=2+:EIO" leaves "2+" here, then 2 with from_then_on below: the second read and
    // all later ones fail.
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::optional<int> error = parse_errno(value.substr(colon + 1));
    if (!error) return std::nullopt;
    parsed.errno_value = *error;
    value = value.substr(0, colon);
  } else if (parsed.key != "short" && parsed.key != "alloc" && parsed.key != "unit" &&
             parsed.key != "handler" && parsed.key != "clock") {
    return std::nullopt;
  }
  // The size test leaves a lone "+" in place, and a "+" after a unit, handler or clock value stays
  // too; parse_number then refuses them.
  if (value.size() > 1 && value.back() == '+' &&
      (file_call_named(parsed.key) || parsed.key == "short" || parsed.key == "alloc")) {
    parsed.persistence = Persistence::from_then_on;
    value.remove_suffix(1);
  }
  std::optional<int> nth = parse_number(value);
  if (!nth) return std::nullopt;
  // Units run from 0 to 6, where 0 means that no unit fails; handler and clock are plain switches
  // and take only 1; the rest are counts from 1.
  const bool in_range = parsed.key == "unit"                               ? *nth <= 6
                        : parsed.key == "handler" || parsed.key == "clock" ? *nth == 1
                                                                           : *nth >= 1;
  if (!in_range) return std::nullopt;
  parsed.nth = *nth;
  return parsed;
}

int index_of(FileCall call) {
  return static_cast<int>(call);
}

}  // namespace

void FaultPlatform::fail_file_call(FileCall call, int nth, int errno_value,
                                   Persistence persistence) {
  // Each call has one fault slot, so a second fault for the same call replaces the first. The
  // count starts again, so nth is counted from this moment and not from the start of the run. An
  // nth of 0 disarms the fault.
  faults_[index_of(call)] = Fault{nth, errno_value, persistence};
  counts_[index_of(call)] = 0;
}

void FaultPlatform::short_write(int nth, Persistence persistence) {
  short_write_ = Fault{nth, 0, persistence};
  write_count_for_short_ = 0;
}

void FaultPlatform::fail_allocation(int nth, Persistence persistence) {
  alloc_fault_ = Fault{nth, 0, persistence};
  alloc_count_ = 0;
}

void FaultPlatform::on_call(FileCall call, int nth, std::function<void()> hook) {
  // Unlike faults, hooks add up: several may wait on the same call, each with its own count from
  // the time it was set.
  hooks_.push_back(Hook{call, nth, 0, std::move(hook)});
}

void FaultPlatform::run_hooks(FileCall call) {
  // By index: a hook may set another.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    // The count moves only for the matching call, and equality makes a hook run once. A hook added
    // by a running hook is reached in this same pass, so one set for the same call with nth 1 runs
    // at once.
    if (hooks_[i].call != call || ++hooks_[i].count != hooks_[i].nth) continue;
    // The copy keeps the function alive while it runs: a hook that sets another may make the
    // vector move its elements.
    const std::function<void()> run = hooks_[i].run;
    run();
  }
}

void FaultPlatform::fail_text_unit(int unit) {
  failing_unit_ = unit;
}

void FaultPlatform::fail_critical_error_handler() {
  handler_fails_ = true;
}

bool FaultPlatform::configure(const std::string& faults) {
  std::vector<FaultItem> items;
  std::string_view rest = faults;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a comma the whole rest is the item. An empty item, as in "a,,b", has no "=" and is
    // refused; an empty list never gets here and succeeds with nothing armed.
    std::optional<FaultItem> item = parse_item(rest.substr(0, comma));
    if (!item) return false;
    items.push_back(*item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
    if (rest.empty()) return false;  // a trailing comma
  }
  // Nothing is applied unless the whole list is well formed.
  for (const FaultItem& item : items) {
    if (std::optional<FileCall> call = file_call_named(item.key)) {
      fail_file_call(*call, item.nth, item.errno_value, item.persistence);
    } else if (item.key == "short") {
      short_write(item.nth, item.persistence);
    } else if (item.key == "alloc") {
      fail_allocation(item.nth, item.persistence);
    } else if (item.key == "handler") {
      fail_critical_error_handler();
    } else if (item.key == "clock") {
      use_waiting_clock();
    } else if (item.key == "die" || item.key == "stop") {
      // SIGKILL cannot be caught, so no cleanup runs and the disk stays as it was just before the
      // Nth call acts. SIGSTOP only halts the process there until it is continued.
      const int signal_number = item.key == "die" ? SIGKILL : SIGSTOP;
      on_call(static_cast<FileCall>(item.errno_value), item.nth,
              [signal_number] { std::raise(signal_number); });
    } else {
      fail_text_unit(item.nth);
    }
  }
  return true;
}

bool FaultPlatform::hits(Fault& fault, int& counter) {
  // Counted even when no fault is armed. With nth 3, once breaks the third call alone, while
  // from_then_on breaks the third and all after it.
  ++counter;
  if (fault.nth == 0) return false;
  return fault.persistence == Persistence::from_then_on ? counter >= fault.nth
                                                        : counter == fault.nth;
}

// Counts the call and tells whether it is the one to break.
bool FaultPlatform::file_call_fails(FileCall call) {
  // Hooks run before the fault is looked at, so a hook can arm a fault that breaks this very call:
  // arming resets the count, and nth 1 then hits below.
  run_hooks(call);
  Fault& fault = faults_[index_of(call)];
  return hits(fault, counts_[index_of(call)]) && fault.errno_value != 0;
}

int FaultPlatform::injected(FileCall call) const {
  return dos_error_from_errno(faults_[index_of(call)].errno_value);
}

bool FaultPlatform::disk_call_fails(FileCall call) {
  run_hooks(call);
  Fault& fault = faults_[index_of(call)];
  if (!hits(fault, counts_[index_of(call)]) || fault.errno_value == 0) return false;
  // Set last, with nothing after it that could change errno before the base reads it.
  errno = fault.errno_value;
  return true;
}

// Inside the base's calls: the failure shows as that call's own errno, and
// the base sets the DOS error from it.
ssize_t FaultPlatform::BreakableCalls::read(int fd, void* buffer, std::size_t count) {
  if (owner_.disk_call_fails(FileCall::disk_read)) return -1;
  return DiskCalls::read(fd, buffer, count);
}

ssize_t FaultPlatform::BreakableCalls::write(int fd, const void* data, std::size_t count) {
  if (owner_.disk_call_fails(FileCall::disk_write)) return -1;
  return DiskCalls::write(fd, data, count);
}

int FaultPlatform::BreakableCalls::fsync(int fd) {
  if (owner_.disk_call_fails(FileCall::sync)) return -1;
  return DiskCalls::fsync(fd);
}

int FaultPlatform::BreakableCalls::link(int directory, const char* from, const char* to) {
  if (owner_.disk_call_fails(FileCall::link)) return -1;
  return DiskCalls::link(directory, from, to);
}

int FaultPlatform::BreakableCalls::rename(int directory, const char* from, const char* to) {
  if (owner_.disk_call_fails(FileCall::rename)) return -1;
  return DiskCalls::rename(directory, from, to);
}

int FaultPlatform::BreakableCalls::open_beneath(int directory, const char* path) {
  if (owner_.disk_call_fails(FileCall::directory)) return -1;
  return DiskCalls::open_beneath(directory, path);
}

int FaultPlatform::BreakableCalls::lock(int fd) {
  if (owner_.disk_call_fails(FileCall::lock)) return -1;
  return DiskCalls::lock(fd);
}

bool FaultPlatform::install_critical_error_handler() {
  if (handler_fails_) return false;
  return base().install_critical_error_handler();
}

bool FaultPlatform::load_text_unit(int unit) {
  // Zero stands for no failing unit, so unit 0 itself cannot be made to fail.
  if (failing_unit_ != 0 && unit == failing_unit_) return false;
  return base().load_text_unit(unit);
}

OpenResult FaultPlatform::open_file(const char* dos_name, FileAccess access) {
  if (file_call_fails(FileCall::open)) return OpenResult{-1, injected(FileCall::open)};
  return base().open_file(dos_name, access);
}

OpenResult FaultPlatform::create_file(const char* dos_name, CreateKind kind) {
  if (file_call_fails(FileCall::create)) return OpenResult{-1, injected(FileCall::create)};
  return base().create_file(dos_name, kind);
}

IoResult FaultPlatform::read_file(int handle, void* buffer, std::size_t count) {
  if (file_call_fails(FileCall::read)) return IoResult{0, injected(FileCall::read), false};
  return base().read_file(handle, buffer, count);
}

// A failed write stores nothing; a short one really stores its half, so that
// the file holds what a full disk would have left in it.
IoResult FaultPlatform::write_file(int handle, const void* data, std::size_t count) {
  // Both counters move before either result is used, so a write that fails outright still counts
  // towards the short one. When both fall on the same write, the failure wins.
  const bool fails = file_call_fails(FileCall::write);
  const bool is_short = hits(short_write_, write_count_for_short_);
  if (fails) return IoResult{0, injected(FileCall::write), false};
  if (!is_short) return base().write_file(handle, data, count);
  // Rounded down: 5 bytes store 2, and a single byte stores none, without calling the base. An
  // error of the base's own while storing the half is returned in place of the disk-full one.
  const std::size_t half = count / 2;
  std::size_t stored = 0;
  if (half > 0) {
    const IoResult written = base().write_file(handle, data, half);
    if (!written.ok()) return written;
    stored = written.count;
  }
  return IoResult{stored, kDosErrorDiskFull, true};
}

// The handle's use ends in the base platform either way; a replacement is
// thrown away there, so the old file stays.
DosResult FaultPlatform::close_file(int handle) {
  if (file_call_fails(FileCall::close)) {
    base().discard_file(handle);
    return DosResult{injected(FileCall::close)};
  }
  return base().close_file(handle);
}

LockAttempt FaultPlatform::lock_file(const char* dos_name, int wait_ms) {
  if (!waiting_clock_) return base().lock_file(dos_name, wait_ms);
  // With the waiting clock the base is asked without waiting, and the time it would have spent is
  // added to the clock instead. Two busy attempts of 500 ms move clock_ms by 1000 at once, so
  // timeouts can be tested without delay; other results cost no time.
  const LockAttempt attempt = base().lock_file(dos_name, 0);
  if (attempt.result == LockResult::busy) waited_ms_ += wait_ms;
  return attempt;
}

ProgramEnd FaultPlatform::wait_program(int program, int wait_ms) {
  if (!waiting_clock_) return base().wait_program(program, wait_ms);
  const ProgramEnd end = base().wait_program(program, 0);
  // As for locks, only a program still running uses up the wait, and then the whole of it.
  if (!end.ended) waited_ms_ += wait_ms;
  return end;
}

std::int64_t FaultPlatform::clock_ms() {
  return waiting_clock_ ? waited_ms_ : base().clock_ms();
}

void* FaultPlatform::allocate(std::size_t size) {
  // allocate and reallocate share one fault and one count, so "alloc=3" means the third request of
  // either kind.
  if (hits(alloc_fault_, alloc_count_)) return nullptr;
  void* area = base().allocate(size);
  if (area != nullptr) ++live_allocations_;
  return area;
}

void* FaultPlatform::reallocate(void* area, std::size_t size) {
  // The base is not called, so the old area stays valid, still counts as live and must still be
  // released by the caller.
  if (hits(alloc_fault_, alloc_count_)) return nullptr;
  void* moved = base().reallocate(area, size);
  // Only a reallocate from null makes a new area; moving or resizing an old one leaves the number
  // of live areas as it was.
  if (moved != nullptr && area == nullptr) ++live_allocations_;
  return moved;
}

void FaultPlatform::release(void* area) {
  // A null release is not counted, which keeps the number equal to the areas handed out and not
  // yet given back.
  if (area != nullptr) --live_allocations_;
  base().release(area);
}

}  // namespace kesto
