// The file access layer: text files read and written as lines, binary files
// as raw records, under one error discipline. An operation never returns its
// error: it sets file_error and a negative code in file_error_code, prints a
// console message where one belongs (print_file_error), and, for reads and
// writes, closes the file itself. Callers test file_error after each call
// and, on failure, only forget the handle.
//
// Text files have CR LF line ends on disk; lines come back without CR or LF.
// A Ctrl-Z ends a text file. Files opened for writing (mode 1) replace the
// old file only when they are closed successfully (Platform::create_file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/status.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

// file_error_code values: FILE_END, FILE_CANNOT_OPEN, FILE_FAILED,
// FILE_DISK_FULL and FILE_LINE_TOO_LONG of link/status.h.

// Bytes that a text file cannot carry inside a line: read back, an LF ends
// the line, a CR is dropped and a Ctrl-Z ends the file. Writers of lines
// meant to be read again keep them out.
inline constexpr bool is_line_structure_byte(std::uint8_t c) {
  return c == '\n' || c == '\r' || c == 0x1A;
}

inline constexpr int OPEN_READ = 0;    // an existing file, for reading
inline constexpr int OPEN_CREATE = 1;  // create or empty, for writing

// When the lines of a text file written in place (CreateKind::in_place)
// reach the disk: at once, each line by the write_text that wrote it; or
// held back in the platform's buffer (until it fills, a flush or the close).
// Files that are read or written by replacement always go through the buffer.
enum class InPlaceLines { at_once, held_back };

inline constexpr std::size_t kTextBufferSize = 256;  // read chunk, longest line read
inline constexpr std::size_t kLongestLineWritten = 255;
inline constexpr std::size_t kWritePiece = 128;  // translated bytes per system write

class FileLayer {
 public:
  FileLayer(Platform& platform, TextState& texts) : platform_(platform), texts_(texts) {}
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;
  ~FileLayer();  // releases any text file block still allocated

  // Set by every failure and the end of a file; only ever cleared by users.
  std::int16_t file_error = 0;
  std::int16_t file_error_code = 0;
  int file_dos_error = 0;  // the DOS error of the failed call, 0 when DOS reported none

  // The last failure as a status: Status::file(file_error_code), or the
  // failure to load the error texts for its message (the server must end
  // then). REQUIRES: file_error.
  Status failure() const;

  // A text handle that names no open file, and a mode other than 0 and 1, fail
  // with -68 and no message. A handle dies with the layer's own close.
  //
  // Text files. Handles are 1.. (never 0, which log_file uses for none); -1 = none.
  // kind selects safe replacement or writing in place for mode 1.
  std::int16_t open_text_file(const char* name, int mode, CreateKind kind = CreateKind::replace,
                              InPlaceLines lines = InPlaceLines::at_once);
  // Length of the line (0..maximum) copied to destination without CR, LF or
  // terminator. At the end of the file or on failure the file is closed and
  // the result is 0 (-1 if that close failed); with -71 it is the line's length.
  int read_text_line(std::int16_t handle, std::uint8_t* destination, int maximum);
  // Writes length (0..255) bytes and a line end, in translated pieces of 128. Returns the length,
  // or -1 when the write failed (the file is then closed).
  int write_text(std::int16_t handle, const std::uint8_t* data, int length);
  // Puts the lines written so far on the disk. A failure is the failure of
  // the write that would have stored them (-70 or -68, message 2, the file
  // closed: a replacement is abandoned) and the result is false.
  bool flush_text_file(std::int16_t handle);
  // A flush first (failing as flush_text_file does), then the close.
  void close_text_file(std::int16_t handle);

  // Binary files: the platform's handle itself; -1 = none.
  // Mode 0 opens read-only (a read-only diary can be read and checked).
  std::int16_t open_binary_file(const char* name, int mode);
  // Bytes read (1..count), 0 at the end of the file (-18), -1 on failure
  // (also when the close at the end of the file failed). A count of 0 or
  // less returns 0 and touches nothing. System reads that give fewer bytes
  // are repeated until count bytes are in or the file has ended, so only the
  // last read of a file comes back short.
  int read_binary(std::int16_t handle, std::uint8_t* destination, int count);
  void write_binary(std::int16_t handle, const std::uint8_t* data, int count);
  // A flush first (a failure is a write's: -70 or -68, message 2, the file
  // closed and a replacement abandoned), then the close.
  void close_binary_file(std::int16_t handle);

  // Ends a file's use without a close report; a file being written by
  // replacement is abandoned and the old file stays (a request that ends in
  // the middle of a write).
  void discard_text_file(std::int16_t handle);
  void discard_binary_file(std::int16_t handle);

 private:
  struct TextFileBlock {
    int system_handle = -1;
    std::uint16_t read_position = 0;
    std::uint16_t read_count = 0;
    bool at_end = false;  // a Ctrl-Z was met: every later read yields nothing
    std::uint8_t read_buffer[kTextBufferSize];
  };
  static constexpr int kMaxTextFiles = 4;
  enum class Refill { data, end, error };

  TextFileBlock* block(std::int16_t handle);
  int free_slot() const;
  // Sets the flag and shows the message (-1: none) with the DOS error.
  void fail(std::int16_t code, int message, int dos_error);
  void release_block(std::int16_t handle);
  // Ends a text file's use after a failure: no close report, no replacement.
  void abandon_text_file(std::int16_t handle);
  // The end of a text file: -18, then the close. 0, or -1 if the close failed.
  int end_text_file(std::int16_t handle);
  Refill refill(TextFileBlock& file);
  // The next line into line (kTextBufferSize bytes): data (a line, perhaps
  // ended by the end of the file), end (nothing left), error (a read error
  // or more than kTextBufferSize characters).
  Refill gather_line(TextFileBlock& file, std::uint8_t* line, std::size_t& length);
  // What a write of count bytes came to: 0 when every byte was stored, else
  // FILE_FAILED or FILE_DISK_FULL.
  static std::int16_t write_failure(const IoResult& written, std::size_t count);

  Platform& platform_;
  TextState& texts_;
  Status text_unit_failure_;  // set when a message could not be shown
  int read_error_ = 0;        // the DOS error of a refill that failed
  TextFileBlock* blocks_[kMaxTextFiles] = {};
};

// One open file of the file layer, owned. The destructor ends the file's
// use as the end of a failed request must: a file being written is
// abandoned, so that a replacement cut off in the middle never takes the old
// file's place; one being read is closed, and a failed close shows its
// message.
class FileHandle {
 public:
  explicit FileHandle(FileLayer& files) : files_(files) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens a text file (mode OPEN_READ or OPEN_CREATE). On failure: the file
  // layer's failure, and nothing is held.
  Status open_text(const char* name, int mode, CreateKind kind = CreateKind::replace,
                   InPlaceLines lines = InPlaceLines::at_once);
  // Opens a binary file, the same way.
  Status open_binary(const char* name, int mode);

  bool is_open() const { return handle_ != -1; }
  FileLayer& files() { return files_; }
  // REQUIRES: is_open()
  std::int16_t handle() const { return handle_; }

  // The file layer has closed the file itself (a read or write failed, or
  // the end of the file was read): nothing is held any more.
  void forget() { handle_ = -1; }
  // What a read through the handle came to: ok with at_end false when it
  // gave input; at the end of the file ok with at_end; a failed read its
  // failure. The file layer has closed the file in the last two cases.
  Status after_read(bool& at_end);
  // Closes the file; a file being written takes the old one's place. ok, or
  // the close's failure (the file is gone either way).
  Status close();
  // Ends the file's use without a report; a file being written is removed.
  void abandon();

 private:
  FileLayer& files_;
  std::int16_t handle_ = -1;
  bool binary_ = false;
  bool writing_ = false;
};

}  // namespace kesto
