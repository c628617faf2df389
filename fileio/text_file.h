// Text files of the file layer (file_layer.h): line files with CR LF line
// ends on disk. Lines come back without CR or LF (every CR is dropped,
// wherever it stands), each line written gets CR LF, and a Ctrl-Z ends the
// file. A line read is at most kTextBufferSize (256) characters, a line
// written at most kLongestLineWritten (255) bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/file_layer.h"

namespace kesto {

// When the lines of a text file written in place (CreateKind::in_place)
// reach the disk: at once, each line by the write_line that wrote it; or
// held back in the platform's buffer (until it fills, a flush or the close).
// Files that are read or written by replacement always go through the buffer.
enum class InPlaceLines { at_once, held_back };

class TextFile {
 public:
  explicit TextFile(FileLayer& files) : file_(files) {}
  ~TextFile();  // releases the block; the file goes as FileHandle's does
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the file in the mode (for OPEN_CREATE, kind chooses a replacement
  // or writing in place). Its block of kTextBufferSize bytes comes from the
  // platform first: when there is none, the open fails as if DOS had
  // refused it (with DOS error 0), and the file is not touched at all.
  Status open(const char* name, OpenMode mode, CreateKind kind = CreateKind::replace,
              InPlaceLines lines = InPlaceLines::at_once);
  bool is_open() const { return file_.is_open(); }

  // The next line into destination (room for maximum bytes), without CR, LF
  // or terminator; an empty line is a count of 0. At the end of the file
  // at_end, and the file is closed (a failed close: -68, "File close
  // error"). A read error, and a line of more than 256 characters, fail with
  // -68 and "Disk read error" (which shows nothing for the line, which DOS
  // did not refuse). A line longer than maximum: see ReadResult.
  ReadResult read_line(std::uint8_t* destination, std::size_t maximum);
  // read_line for a caller with room for every line (kTextBufferSize bytes),
  // without its copy: line points at the line's bytes, which lie in the
  // file's block (where the line lay whole in the chunk read) or in room,
  // and stay there until the next call on the file. The same results,
  // failures and end as read_line's.
  ReadResult read_next_line(std::uint8_t* room, const std::uint8_t*& line);
  // Writes length (0..255) bytes and a line end, every LF as CR LF unless a
  // CR stands before it: one write of the platform's. A longer line fails
  // at once (-68, "Disk write error" with no DOS error, so nothing shows);
  // a failed write fails with -68, a full disk with -70 (the file discarded).
  Status write_line(const std::uint8_t* data, std::size_t length);
  // write_line for a line that holds no LF and does not end in a CR, which
  // the caller has checked: the CR LF go into the two bytes after it (the
  // caller's room, which they overwrite) and the line goes out as it is,
  // without write_line's copy. The same limit, failures and file as
  // write_line.
  Status write_bare_line(std::uint8_t* data, std::size_t length);
  // Puts the lines written so far on the disk (FileHandle::flush).
  Status flush();
  // A flush, then the close (FileHandle::close).
  Status close();
  // Ends the file's use without a report; a file being written is removed.
  void abandon();

 private:
  struct Block;
  enum class Refill { data, end, error };

  void release_block();
  Refill refill(int& dos_error);
  // The next line into line (kTextBufferSize bytes): data (a line, perhaps
  // ended by the end of the file), end (nothing left), error (a read error,
  // with its DOS error, or more than kTextBufferSize characters).
  Refill gather_line(std::uint8_t* line, std::size_t& length, int& dos_error);
  // As gather_line, but a line that lies whole in the chunk is not copied:
  // line points at it there, or at room where it was gathered.
  Refill next_line(std::uint8_t* room, const std::uint8_t*& line, std::size_t& length,
                   int& dos_error);
  Status not_open();
  Status write_translated(const std::uint8_t* bytes, std::size_t count);

  FileHandle file_;
  Block* block_ = nullptr;  // while open
};

}  // namespace kesto
