// A forwarding platform that breaks the calls a test asks for: the Nth open,
// create, read, write or close fails with a chosen errno (shown as its DOS
// error code); over the real platform, the Nth hard link or rename of a
// replacement (the backup and the final rename inside close_file) and the
// sync of its data before the rename fail with a chosen errno; the Nth write stores fewer bytes
// than asked (a full disk), the Nth allocation is refused, a text unit fails to load. A fault is
// one-shot (the Nth call only) or persistent (the Nth call and every one
// after it, as a disk that stays full). Counts start at 1 and count every
// call of that kind from the moment the fault is set (so a fault set in the
// middle of a test counts from there). An injected failure is the call's
// result, with the DOS error code of its errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "tests/support/forwarding_platform.h"

namespace kesto {

// disk_read and disk_write: the system reads and writes of the real platform
// (its buffer's), below read and write; directory: the resolution of a
// file's directory below its drive's (openat2); lock: a lock of a file or of
// a replacement's new file (flock).
enum class FileCall {
  open,
  create,
  read,
  write,
  close,
  sync,
  link,
  rename,
  disk_read,
  disk_write,
  directory,
  lock
};
inline constexpr int kFileCallKinds = 12;

// once: the Nth call alone; from_then_on: the Nth call and every later one.
enum class Persistence { once, from_then_on };

class FaultPlatform : public ForwardingPlatform {
 public:
  explicit FaultPlatform(Platform& base) : ForwardingPlatform(base), calls_(*this) {}
  // Over the real platform, the links and renames of its replacements count
  // and break here too.
  explicit FaultPlatform(PosixPlatform& base)
      : ForwardingPlatform(base), calls_(*this), posix_(&base) {
    base.use_disk_calls(&calls_);
  }
  ~FaultPlatform() override {
    if (posix_ != nullptr) posix_->use_disk_calls(nullptr);
  }
  FaultPlatform(const FaultPlatform&) = delete;
  FaultPlatform& operator=(const FaultPlatform&) = delete;

  // The nth call of this kind fails with errno_value (0 = no fault).
  void fail_file_call(FileCall call, int nth, int errno_value,
                      Persistence persistence = Persistence::once);
  // The nth write stores only half of its bytes (at least 0) and reports a full disk.
  void short_write(int nth, Persistence persistence = Persistence::once);
  // The nth allocation or reallocation returns nullptr.
  void fail_allocation(int nth, Persistence persistence = Persistence::once);
  // Runs hook just before the nth call of this kind from now on (the call
  // itself is then made, or broken by a fault, as without the hook): the
  // step at which a test holds one side while the other goes on.
  void on_call(FileCall call, int nth, std::function<void()> hook);
  // Loading this text unit (1..6) fails; 0 = none.
  void fail_text_unit(int unit);
  // The installation of the critical-error handler reports failure.
  void fail_critical_error_handler();
  // A clock that runs only in the waits for a lock or a program: each wait
  // tries the lock (or looks at the program) once, at once, and when it is
  // busy (or runs still) the clock moves on by the whole wait.
  // So the bound of a wait for a busy file is reached without its time.
  void use_waiting_clock() { waiting_clock_ = true; }

  // die=CALL:N (CALL one of the names above) ends the process with SIGKILL
  // just before the Nth such call, as a server killed at that step;
  // stop=CALL:N stops the process (SIGSTOP) there instead, until a SIGCONT
  // (a test that holds one server at a step while another runs); clock=1 is
  // use_waiting_clock().
  // Parses a fault list such as "write=3:ENOSPC,short=2,alloc=1,unit=5,close=1:EIO":
  // open, create, read, write, close, sync, link, rename, diskread,
  // diskwrite, dir and lock take N:ERRNO (a name
  // such as ENOSPC or a number), short and alloc take N >= 1, unit takes
  // 0..6. N+ (as in "write=3+:ENOSPC") makes the fault persistent. Returns false on a
  // malformed list and then sets none of its faults; "" sets none and is true.
  bool configure(const std::string& faults);

  bool install_critical_error_handler() override;
  bool load_text_unit(int unit) override;
  OpenResult open_file(const char* dos_name, FileAccess access) override;
  OpenResult create_file(const char* dos_name, CreateKind kind) override;
  IoResult read_file(int handle, void* buffer, std::size_t count) override;
  IoResult write_file(int handle, const void* data, std::size_t count) override;
  DosResult close_file(int handle) override;
  LockAttempt lock_file(const char* dos_name, int wait_ms) override;
  std::int64_t clock_ms() override;
  ProgramEnd wait_program(int program, int wait_ms) override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* area, std::size_t size) override;
  void release(void* area) override;

  // Number of areas allocated and not yet released (leak checks in tests).
  long live_allocations() const { return live_allocations_; }
  // Calls made since the fault of their kind was last set (all calls, when
  // none was): the fault points of the work so far.
  int calls_made(FileCall call) const { return counts_[static_cast<int>(call)]; }
  int writes_made() const { return write_count_for_short_; }
  int allocations_made() const { return alloc_count_; }

 private:
  struct Fault {
    int nth = 0;
    int errno_value = 0;
    Persistence persistence = Persistence::once;
  };
  // The system calls of the base's replacements, counted and broken here.
  class BreakableCalls : public DiskCalls {
   public:
    explicit BreakableCalls(FaultPlatform& owner) : owner_(owner) {}
    ssize_t read(int fd, void* buffer, std::size_t count) override;
    ssize_t write(int fd, const void* data, std::size_t count) override;
    int fsync(int fd) override;
    int link(int directory, const char* from, const char* to) override;
    int rename(int directory, const char* from, const char* to) override;
    int open_beneath(int directory, const char* path) override;
    int lock(int fd) override;

   private:
    FaultPlatform& owner_;
  };
  struct Hook {
    FileCall call;
    int nth;
    int count;
    std::function<void()> run;
  };
  void run_hooks(FileCall call);
  bool hits(Fault& fault, int& counter);
  // Counts a disk call of the kind and tells whether it is to fail (errno set).
  bool disk_call_fails(FileCall call);
  bool file_call_fails(FileCall call);
  // The DOS error code of the call's fault.
  int injected(FileCall call) const;

  Fault faults_[kFileCallKinds];
  std::vector<Hook> hooks_;
  int counts_[kFileCallKinds] = {};
  BreakableCalls calls_;
  PosixPlatform* posix_ = nullptr;  // the base, when its replacements break here too
  Fault short_write_;
  int write_count_for_short_ = 0;
  Fault alloc_fault_;
  int alloc_count_ = 0;
  int failing_unit_ = 0;
  bool handler_fails_ = false;
  bool waiting_clock_ = false;
  std::int64_t waited_ms_ = 0;  // the waiting clock
  long live_allocations_ = 0;
};

}  // namespace kesto
