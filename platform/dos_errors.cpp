/*
 * Translates errno values into DOS error codes through one constant table, in which a row is keyed
 * by the errno together with what the failed call was doing. A lookup tries the caller's context
 * first, then the general rows, and ends at the unknown code when neither matches. A separate
 * predicate tells which errnos mean a full disk.
 */
#include "platform/dos_errors.h"

#include <cerrno>

namespace kesto {

namespace {

struct ErrnoRow {
  int errno_value;
  ErrnoContext context;
  int dos_error;
};

// The one table. A row of the call's own context comes before a row of any.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, ErrnoContext::any, kDosFileNotFound},
    {ENOTDIR, ErrnoContext::any, kDosPathNotFound},
    {EMFILE, ErrnoContext::any, kDosTooManyOpenFiles},
    {ENFILE, ErrnoContext::any, kDosTooManyOpenFiles},
    {EACCES, ErrnoContext::any, kDosAccessDenied},
    {EPERM, ErrnoContext::any, kDosAccessDenied},
    {EISDIR, ErrnoContext::any, kDosAccessDenied},
    {EBADF, ErrnoContext::any, kDosInvalidHandle},
    {ENOMEM, ErrnoContext::any, kDosInsufficientMemory},
    {ENOSPC, ErrnoContext::any, kDosErrorDiskFull},
    {EDQUOT, ErrnoContext::any, kDosErrorDiskFull},
    {EROFS, ErrnoContext::any, kDosWriteProtected},
    {EIO, ErrnoContext::any, kDosGeneralFailure},
    {EBUSY, ErrnoContext::any, kDosSharingViolation},
    {ETXTBSY, ErrnoContext::any, kDosSharingViolation},
    {EEXIST, ErrnoContext::any, kDosFileExists},
    {EINVAL, ErrnoContext::any, kDosInvalidParameter},

    {ENXIO, ErrnoContext::opening, kDosAccessDenied},
    {ELOOP, ErrnoContext::opening, kDosAccessDenied},

    {EXDEV, ErrnoContext::directory, kDosPathNotFound},
    {ELOOP, ErrnoContext::directory, kDosPathNotFound},
    {ENOENT, ErrnoContext::directory, kDosPathNotFound},
    {ENOTDIR, ErrnoContext::directory, kDosPathNotFound},
    {EAGAIN, ErrnoContext::directory, kDosPathNotFound},

    {EFBIG, ErrnoContext::writing, kDosErrorDiskFull},
};

// Matches the context exactly and does not fall back to any by itself. The codes in the table are
// all positive, so -1 can stand for "no row".
int find_row(int errno_value, ErrnoContext context) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.errno_value == errno_value && row.context == context) return row.dos_error;
  }
  return -1;
}

}  // namespace

int dos_error_from_errno(int errno_value, ErrnoContext context) {
  if (context != ErrnoContext::any) {
    // This order of lookups, not the position in the table, gives a context its precedence: ENOENT
    // while opening a directory yields 3 although the general row with 2 stands earlier. EACCES
    // has no row of its own there and falls through to 5.
    if (const int own = find_row(errno_value, context); own >= 0) return own;
  }
  const int any = find_row(errno_value, ErrnoContext::any);
  return any >= 0 ? any : kDosUnknownError;
}

bool is_disk_full_errno(int errno_value) {
  // EFBIG counts here without a context, whereas dos_error_from_errno maps it to 8 only for
  // writing and to 255 under any.
  return errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG;
}

}  // namespace kesto
