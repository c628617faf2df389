// The file access layer: PC files read and written as text files (lines,
// text_file.h) and binary files (raw records, binary_file.h), under one
// error discipline. Every operation returns what it came to: ok, or
// Status::abort with the layer's code (FILE_CANNOT_OPEN, FILE_FAILED,
// FILE_DISK_FULL, FILE_LINE_TOO_LONG of link/status.h) and the DOS error of
// the call that failed (0 when DOS reported none), after the console message
// that belongs to it (print_file_error). A read or write that fails, and a
// read that meets the end of the file, has closed the file itself: the file
// is no longer open afterwards, and the caller only lets it go.
//
// A file opened with OPEN_CREATE replaces the old file only when it is
// closed successfully (Platform::create_file); dropped before that, it is
// abandoned and the old file stays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/status.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

// How a file is opened.
enum OpenMode : int {
  OPEN_READ = 0,    // an existing file, for reading; refused: -67, no message
  OPEN_CREATE = 1,  // created or emptied, for writing; refused: -68, "File creation error"
};

inline constexpr std::size_t kTextBufferSize = 256;  // read chunk, longest line read
inline constexpr std::size_t kLongestLineWritten = 255;

// Bytes that a text file cannot carry inside a line: read back, an LF ends
// the line, a CR is dropped and a Ctrl-Z ends the file. Writers of lines
// meant to be read again keep them out.
inline constexpr bool is_line_structure_byte(std::uint8_t c) {
  return c == '\n' || c == '\r' || c == 0x1A;
}

// What a read came to. ok with count bytes in the destination; ok with
// at_end once the file has ended (it is closed then, and count is 0); or a
// failure, with the file closed. A line longer than the caller's maximum is
// FILE_LINE_TOO_LONG with its length in count and nothing copied.
struct [[nodiscard]] ReadResult {
  Status status;
  std::size_t count = 0;
  bool at_end = false;
};

// What the files of the layer share: the platform, and the texts that the
// layer's messages are shown in.
class FileLayer {
 public:
  // Who tells what a failure was: the layer, on the console in the server's
  // words (the server); or the caller, from the status it gets back
  // (kesto-ical, which names host paths in words of its own).
  enum class Messages { shown, left_to_caller };

  FileLayer(Platform& platform, TextState& texts, Messages messages = Messages::shown)
      : platform_(platform), texts_(texts), messages_(messages) {}
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  Platform& platform() const { return platform_; }

  // A failure with the layer's code: the file-error message (ERR_FILE_CREATION
  // .. ERR_FILE_CLOSE, or -1 for none) shown with the DOS error (unless the
  // messages are left to the caller), then
  // Status::abort(code, dos_error); or the failure to load the error texts
  // for the message (the server must end then).
  Status fail(std::int16_t code, int message, int dos_error);
  // The failure of an open in the mode, the one place that chooses its code:
  // OPEN_READ -67 without a message, OPEN_CREATE -68 with "File creation
  // error". A file whose lock cannot be had fails through it too.
  Status open_failed(OpenMode mode, int dos_error);

 private:
  Platform& platform_;
  TextState& texts_;
  Messages messages_;
};

// One open file of the platform's, owned: what a text file and a binary file
// have in common. The destructor ends the file's use as the end of a failed
// request must: a file being written is abandoned, so that a replacement cut
// off in the middle never takes the old file's place; one being read is
// closed, and a failed close shows its message.
class FileHandle {
 public:
  explicit FileHandle(FileLayer& files) : files_(files) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens name in the mode (kind: how a file is created). With buffered,
  // reads and writes go through the platform's buffer. On failure
  // open_failed's status, and nothing is held. REQUIRES: !is_open().
  Status open(const char* name, OpenMode mode, CreateKind kind, bool buffered);
  bool is_open() const { return handle_ >= 0; }
  FileLayer& files() const { return files_; }
  Platform& platform() const { return files_.platform(); }
  // The platform's handle. REQUIRES: is_open().
  int handle() const { return handle_; }

  // A read or write failed: its message shown (see FileLayer::fail), the
  // file discarded (a replacement abandoned), its status.
  Status fail(std::int16_t code, int message, int dos_error);
  // What a write of count bytes came to: ok, or its failure (-70 for a full
  // disk, else -68; "Disk write error"), the file discarded.
  Status check_write(const IoResult& written, std::size_t count);
  // Puts what the platform holds back on the disk; a failure is a write's.
  Status flush();
  // The end of a file read to its end: the close, without a flush. ok, or
  // -68 with "File close error". REQUIRES: is_open().
  Status close_at_end();
  // A flush, then the close; a file being written takes the old one's
  // place. ok, or the flush's failure (a write's, the file abandoned) or the
  // close's (-68, "File close error"); the file's use has ended either way.
  // A file not open closes at once.
  Status close();
  // Ends the file's use without a report; a file being written is removed.
  void abandon();

 private:
  FileLayer& files_;
  int handle_ = -1;
  bool writing_ = false;
};

}  // namespace kesto
