// The DOS error codes that the platform reports, and the one table from
// errno to them: a failed system call is reported as the code DOS would have
// given, so that the console shows the DOS error texts of the language.
#pragma once

namespace kesto {

inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
// "Insufficient memory": no memory, and a write that stored fewer bytes than
// asked (a full disk), as DOS left it after a short write.
inline constexpr int kDosInsufficientMemory = 8;
inline constexpr int kDosErrorDiskFull = kDosInsufficientMemory;
inline constexpr int kDosWriteProtected = 19;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosInvalidParameter = 87;
// Outside the DOS lists of error texts, so the console shows entry 0.
inline constexpr int kDosUnknownError = 255;

// What the call that failed was doing. Some errnos mean something of their
// own there; every other errno means what it means anywhere.
//   any:       ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR 5,
//              EBADF 6, ENOMEM 8, ENOSPC/EDQUOT 8, EROFS 19, EIO 31,
//              EBUSY/ETXTBSY 32, EEXIST 80, EINVAL 87; any other 255.
//   opening:   the open of a file at its place, which opens regular files
//              only and follows no link there: a FIFO or device without a
//              partner (ENXIO) and a symbolic link (ELOOP) are 5.
//   directory: the open of a file's directory beneath its drive's: a path
//              that a change has made lead out of the drive or nowhere
//              (EXDEV, ELOOP, ENOENT, ENOTDIR, and EAGAIN, a rename that
//              openat2 could not be sure of) is 3, "Path not found".
//   writing:   a write, where past the file-size limit (EFBIG) is a full
//              disk as ENOSPC and EDQUOT are: 8.
enum class ErrnoContext { any, opening, directory, writing };

int dos_error_from_errno(int errno_value, ErrnoContext context = ErrnoContext::any);

// Whether a write that met the errno met a full disk: ENOSPC, EDQUOT, or
// EFBIG (the file-size limit, ulimit -f). Such a write is short, not failed.
bool is_disk_full_errno(int errno_value);

}  // namespace kesto
