// errno values shown as the DOS error codes that DOS would have given.
#pragma once

namespace kesto {

inline constexpr int kDosErrorDiskFull = 8;  // a write that stored fewer bytes than asked

// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR 5, EBADF 6,
// ENOMEM 8, ENOSPC/EDQUOT 8, EROFS 19, EIO 31, EBUSY/ETXTBSY 32, EEXIST 80,
// EINVAL 87; any other errno gives 255, outside the DOS lists (shown as entry 0).
int dos_error_from_errno(int errno_value);

}  // namespace kesto
