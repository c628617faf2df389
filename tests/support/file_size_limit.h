// The process's file-size limit (ulimit -f), a full disk to the real
// platform, for as long as the guard lives. The platform ignores SIGXFSZ, so
// a write past the limit stores what fits and then fails with EFBIG.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace kesto::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace kesto::testing
