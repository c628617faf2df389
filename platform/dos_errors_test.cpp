/*
 * Pins down the errno translation for calls that pass no context, with the DOS codes written as
 * plain numbers so that a changed constant shows up.
 */
#include "platform/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kesto {
namespace {

TEST(DosErrorFromErrno, MapsEachErrnoToTheCodeDosWouldHaveGiven) {
  const struct {
    int errno_value;
    int dos_error;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},
      {EISDIR, 5}, {EBADF, 6},   {ENOMEM, 8},   {ENOSPC, 8},  {EDQUOT, 8},  {EROFS, 19},
      {EIO, 31},   {EBUSY, 32},  {ETXTBSY, 32}, {EEXIST, 80}, {EINVAL, 87},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_error_from_errno(c.errno_value), c.dos_error) << "errno " << c.errno_value;
  }
}

TEST(DosErrorFromErrno, AnyOtherErrnoFallsOutsideTheDosLists) {
  // EAGAIN, ELOOP, EFBIG and ENXIO do have rows, but only under other contexts; 255 here shows
  // that those rows do not leak into the general lookup.
  for (int errno_value : {0, EAGAIN, EPIPE, ENAMETOOLONG, ELOOP, EFBIG, ENXIO, 9999, -1}) {
    EXPECT_EQ(dos_error_from_errno(errno_value), 255) << "errno " << errno_value;
  }
}

}  // namespace
}  // namespace kesto
