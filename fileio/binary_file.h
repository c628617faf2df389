// Binary files of the file layer (file_layer.h): raw records read and
// written as they are, through the platform's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/file_layer.h"

namespace kesto {

class BinaryFile {
 public:
  explicit BinaryFile(FileLayer& files) : file_(files) {}

  // Opens the file in the mode: OPEN_READ read-only (so that a diary marked
  // read-only can still be read), OPEN_CREATE by replacement.
  Status open(const char* name, OpenMode mode);
  bool is_open() const { return file_.is_open(); }

  // Reads count bytes into destination: count of them, fewer only from the
  // last read of a file. System reads that give fewer bytes are repeated
  // until count bytes are in or the file has ended. At the end of the file
  // at_end, and the file is closed (a failed close: -68, "File close
  // error"). A read error fails with -68, "Disk read error". A count of 0
  // gives 0 at once and touches nothing.
  ReadResult read(std::uint8_t* destination, std::size_t count);
  // One read of the platform's into destination (room for count bytes,
  // count > 0): the bytes it gives, fewer than count anywhere in the file
  // and 0 at its end, where the file stays open (see end_of_file). A read
  // error fails as read's does.
  ReadResult read_some(std::uint8_t* destination, std::size_t count);
  // After read_some gave 0: the file is closed, and at_end (a failed close:
  // -68, "File close error"), as read ends it.
  ReadResult end_of_file();
  // Writes the count bytes (through the buffer): a failed write fails with
  // -68, a full disk with -70 ("Disk write error"), the file discarded.
  Status write(const std::uint8_t* data, std::size_t count);
  // A flush, then the close (FileHandle::close).
  Status close() { return file_.close(); }
  // Ends the file's use without a report; a file being written is removed.
  void abandon() { file_.abandon(); }

 private:
  FileHandle file_;
};

}  // namespace kesto
