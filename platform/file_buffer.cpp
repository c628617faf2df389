#include "platform/file_buffer.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/dos_errors.h"

namespace kesto {

namespace {

IoResult failed(int dos_error) {
  return IoResult{0, dos_error, false};
}

IoResult disk_full(std::size_t stored) {
  return IoResult{stored, kDosErrorDiskFull, true};
}

}  // namespace

IoResult write_through(DiskCalls& calls, int fd, const std::uint8_t* data, std::size_t count) {
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  std::size_t stored = 0;
  while (stored < count) {
    const ssize_t n = calls.write(fd, data + stored, count - stored);
    if (n > 0) {
      stored += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || is_disk_full_errno(errno)) {
      // The file-size limit too is a full disk to the server.
      return disk_full(stored);
    } else {
      return failed(dos_error_from_errno(errno, ErrnoContext::writing));
    }
  }
  return IoResult{stored, 0, false};
}

bool FileBuffer::has_area() {
  if (!enabled_) return false;
  if (area_ == nullptr) area_.reset(new (std::nothrow) std::uint8_t[kFileBufferSize]);
  return area_ != nullptr;
}

IoResult FileBuffer::flush(DiskCalls& calls, int fd) {
  const std::size_t count = written_held();
  holds_ = Holds::nothing;
  start_ = end_ = 0;
  if (count == 0) return IoResult{};
  return write_through(calls, fd, area_.get(), count);
}

IoResult FileBuffer::switch_to(DiskCalls& calls, int fd, Holds use) {
  if (holds_ == use || holds_ == Holds::nothing) return IoResult{};
  if (holds_ == Holds::written) return flush(calls, fd);
  const auto unread = static_cast<off_t>(end_ - start_);
  holds_ = Holds::nothing;
  start_ = end_ = 0;
  if (unread > 0 && lseek(fd, -unread, SEEK_CUR) < 0) return failed(dos_error_from_errno(errno));
  return IoResult{};
}

std::size_t FileBuffer::take_read_ahead(std::uint8_t* out, std::size_t wanted) {
  if (holds_ != Holds::read_ahead) return 0;
  const std::size_t take = std::min(end_ - start_, wanted);
  std::memcpy(out, area_.get() + start_, take);
  start_ += take;
  return take;
}

// Fills the destination from the buffer, reading one buffer's worth at a time;
// only the end of the file (or an error after some bytes) makes it short. A
// request of a whole buffer or more that finds the buffer empty reads straight
// into the destination.
IoResult FileBuffer::read(DiskCalls& calls, int fd, void* buffer, std::size_t count) {
  // The common case first: the bytes are all read ahead already.
  if (holds_ == Holds::read_ahead && count > 0 && end_ - start_ >= count) {
    std::memcpy(buffer, area_.get() + start_, count);
    start_ += count;
    return IoResult{count, 0, false};
  }
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  if (const IoResult switched = switch_to(calls, fd, Holds::read_ahead); !switched.ok()) {
    return failed(switched.dos_error);
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t delivered = 0;
  while (delivered < count) {
    if (const std::size_t taken = take_read_ahead(out + delivered, count - delivered); taken > 0) {
      delivered += taken;
      continue;
    }
    // A fill that came short met the end of the (regular) file: the bytes
    // handed out are all there were, and the next read asks again.
    if (delivered > 0 && holds_ == Holds::read_ahead && fill_ended_file_) break;
    const bool direct = count - delivered >= kFileBufferSize || !has_area();
    std::uint8_t* into = direct ? out + delivered : area_.get();
    const std::size_t want = direct ? count - delivered : kFileBufferSize;
    ssize_t n;
    do {
      n = calls.read(fd, into, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // The bytes already here are handed out; the error comes again at the next read.
      if (delivered > 0) break;
      return failed(dos_error_from_errno(errno));
    }
    if (n == 0) break;
    if (direct) {
      delivered += static_cast<std::size_t>(n);
      if (area_ == nullptr) break;  // unbuffered: one system read per call
    } else {
      holds_ = Holds::read_ahead;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
      fill_ended_file_ = end_ < want;
    }
  }
  return IoResult{delivered, 0, false};
}

// A full disk is a short count, not an error: the caller learns how much of
// the data is stored. The data goes to the buffer; each time the buffer is
// full it is written, and a failure then is this call's: its count is the
// number of this call's bytes that reached the disk.
IoResult FileBuffer::write(DiskCalls& calls, int fd, const void* data, std::size_t count) {
  // The common case first: the bytes fit beside those held back, short of a
  // full buffer.
  if (holds_ == Holds::written && count > 0 && kFileBufferSize - end_ > count) {
    std::memcpy(area_.get() + end_, data, count);
    end_ += count;
    return IoResult{count, 0, false};
  }
  if (count > SSIZE_MAX) count = SSIZE_MAX;
  if (const IoResult switched = switch_to(calls, fd, Holds::written); !switched.ok()) {
    return switched.disk_full ? disk_full(0) : failed(switched.dos_error);
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t taken = 0;  // of this call's bytes, in the buffer or stored
  while (taken < count) {
    const std::size_t held = written_held();
    if (held == 0 && (count - taken >= kFileBufferSize || !has_area())) {
      const IoResult stored = write_through(calls, fd, bytes + taken, count - taken);
      if (!stored.ok() && !stored.disk_full) return stored;
      return IoResult{taken + stored.count, stored.dos_error, stored.disk_full};
    }
    const std::size_t take = std::min(kFileBufferSize - held, count - taken);
    std::memcpy(area_.get() + held, bytes + taken, take);
    holds_ = Holds::written;
    end_ = held + take;
    taken += take;
    if (end_ < kFileBufferSize) break;
    const IoResult stored = flush(calls, fd);
    if (!stored.ok() && !stored.disk_full) return stored;
    if (stored.disk_full) {
      // This call's bytes were the last `take` of the buffer.
      const std::size_t ours_stored = stored.count > held ? stored.count - held : 0;
      return disk_full(taken - take + ours_stored);
    }
  }
  return IoResult{count, 0, false};
}

}  // namespace kesto
