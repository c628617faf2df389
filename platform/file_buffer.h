// The buffer of an open file of the real platform (Platform::use_buffer):
// kFileBufferSize bytes, allocated at the first read or write that needs
// it. Reads are served from one system read per buffer; written bytes go to
// the disk when the buffer is full and at flush (reads and writes of a
// buffer or more that find it empty bypass it). Whatever the buffer, the
// bytes in the file come out the same; a full disk or an error met when the
// buffer is written is the result of the write or flush that wrote it.
//
// Without enable(), or when the area cannot be had, every read and write is
// one system call of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/disk_calls.h"
#include "platform/platform.h"

namespace kesto {

inline constexpr std::size_t kFileBufferSize = 16384;

// The system write of all count bytes of data to fd: the bytes stored; fewer
// with disk_full (DOS error 8) when the disk is full (ENOSPC, EDQUOT, a write
// that stores nothing) or the file-size limit is reached (EFBIG); count 0 and
// the DOS error of any other error.
IoResult write_through(DiskCalls& calls, int fd, const std::uint8_t* data, std::size_t count);

class FileBuffer {
 public:
  // From now on reads and writes may go through the buffer.
  void enable() { enabled_ = true; }

  // Platform::read_file and write_file of the file open at fd.
  IoResult read(DiskCalls& calls, int fd, void* buffer, std::size_t count);
  IoResult write(DiskCalls& calls, int fd, const void* data, std::size_t count);
  // Writes what the buffer holds of written bytes (count: how many were
  // stored); it holds none afterwards, whatever the result.
  IoResult flush(DiskCalls& calls, int fd);
  // The written bytes held back, not yet on the disk.
  std::size_t written_held() const { return holds_ == Holds::written ? end_ : 0; }

 private:
  enum class Holds { nothing, read_ahead, written };
  bool has_area();  // allocates it at first use
  // Makes the buffer ready for reading or writing: written bytes are stored
  // first, bytes read ahead are given back (the file position moves back to
  // the first byte not handed out). Failing as that store or seek failed.
  IoResult switch_to(DiskCalls& calls, int fd, Holds use);
  // Fills the destination from the bytes read ahead, as far as they go.
  std::size_t take_read_ahead(std::uint8_t* out, std::size_t wanted);

  bool enabled_ = false;
  std::unique_ptr<std::uint8_t[]> area_;
  // What the buffer holds: read ahead [start_, end_) not yet handed out, or
  // written [0, end_) not yet stored.
  Holds holds_ = Holds::nothing;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // The read that filled the buffer ahead came short: the file ended at end_.
  bool fill_ended_file_ = false;
};

}  // namespace kesto
