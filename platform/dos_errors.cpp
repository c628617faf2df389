#include "platform/dos_errors.h"

#include <cerrno>

namespace kesto {

namespace {

// Outside the DOS lists of error texts, so the console shows entry 0.
constexpr int kDosErrorUnknown = 255;

}  // namespace

int dos_error_from_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;  // "Insufficient memory"
    case ENOSPC:
    case EDQUOT:
      return kDosErrorDiskFull;
    case EROFS:
      return 19;
    case EIO:
      return 31;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case EEXIST:
      return 80;
    case EINVAL:
      return 87;
    default:
      return kDosErrorUnknown;
  }
}

}  // namespace kesto
