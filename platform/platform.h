// The services that DOS gave the server, as one object. Everything above this
// layer is written as if DOS were there; everything Linux-specific lives in the
// implementations of this interface. Tests wrap an implementation to break one
// or two calls (see tests/support/fault_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_programs.h"
#include "platform/file_lock.h"

namespace kesto {

// The country's date and time conventions. The defaults are those of a country
// whose settings cannot be had.
struct CountrySettings {
  std::uint8_t date_order = 1;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char date_separator = '-';
  char time_separator = ':';
};

// How a file is opened for reading.
enum class FileAccess { read_only, read_write };

// How a file is created for writing.
//  replace:  the data goes to a new file beside the target; only a successful
//            close_file puts it in the target's place (atomically, after the data
//            is on disk, keeping the old file's permissions).
//  in_place: the target itself is created or emptied (the warnings log).
enum class CreateKind { replace, in_place };

// What a file call came to. dos_error is 0 when the call worked, else the DOS
// error code of its failure (dos_errors.h).
struct [[nodiscard]] DosResult {
  int dos_error = 0;
  constexpr bool ok() const { return dos_error == 0; }
};

// open_file and create_file: the handle (>= 5) when ok.
struct [[nodiscard]] OpenResult {
  int handle = -1;
  int dos_error = 0;
  constexpr bool ok() const { return dos_error == 0; }
};

// read_file, write_file and flush_file. count: the bytes read (0 at the end
// of the file), or the bytes of the call stored (in the file or its buffer).
// A write that stored fewer bytes than asked for want of room is a full disk:
// disk_full, dos_error 8 ("Insufficient memory", as DOS left it), and count
// says how much of the data is stored. Any other failure has disk_full false.
struct [[nodiscard]] IoResult {
  std::size_t count = 0;
  int dos_error = 0;
  bool disk_full = false;
  constexpr bool ok() const { return dos_error == 0; }
};

// lock_file: the lock's handle (>= 0) when locked; the DOS error when failed.
struct [[nodiscard]] LockAttempt {
  LockResult result = LockResult::failed;
  int lock = -1;
  int dos_error = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Environment. The name is matched exactly.
  virtual std::optional<std::string> get_env(const char* name) = 0;

  // The country settings from the locale of the environment; the defaults of
  // CountrySettings when the locale gives none.
  virtual CountrySettings read_country() = 0;

  // The critical-error handler: nothing to install on Linux. False = failure.
  virtual bool install_critical_error_handler() = 0;

  // Makes text unit 1..6 current. The units are part of the program, so the
  // real platform always succeeds; false means the unit could not be loaded.
  virtual bool load_text_unit(int unit) = 0;

  // Console output. The bytes are code page 437; the real platform converts
  // them to UTF-8 and writes them at once, unbuffered, unless told to hold
  // the standard output back (PosixPlatform::buffer_console). Line feeds end
  // lines; every other control character (of input a message quotes) is
  // shown in the visible form of terminal_text.h. A caller quoting input
  // that may hold a line feed of its own shows it first (visible_cp437).
  virtual void write_stdout(std::string_view cp437) = 0;
  virtual void write_stderr(std::string_view cp437) = 0;
  // Writes what the console holds back, before the caller goes on to
  // something that must come after it; a platform that holds nothing back
  // has nothing to do.
  virtual void flush_console() {}
  // A line of the platform's own about the host on the standard error output
  // (a backup that cannot be made, a KSBACKUPS that is no number): its text is
  // the host's (UTF-8, with host paths, which may hold any byte), shown in the
  // visible form of terminal_text.h, one line ended by a line feed.
  virtual void write_host_line(std::string_view text) = 0;

  // Files, named by DOS names (see dos_names.h). Each call reports its own
  // failure in its result (a DOS error code, dos_errors.h); nothing of it is
  // left behind for a later call.
  //
  // open_file: an existing regular file for reading.
  virtual OpenResult open_file(const char* dos_name, FileAccess access) = 0;
  // create_file: creates or empties a file for writing.
  virtual OpenResult create_file(const char* dos_name, CreateKind kind) = 0;
  // use_buffer: from now on the file's reads and writes may go through a
  // buffer of the platform's (see posix_platform.h): a read may be served
  // from bytes read ahead, and written bytes may reach the disk only when the
  // buffer fills, at flush_file or at close_file. A failure met while
  // buffered data goes to the disk is reported by the call that wrote it
  // there, as a write's. Without use_buffer every read and write is the
  // system's own, at once.
  virtual void use_buffer(int handle) = 0;
  //
  // read_file: the bytes read, 0 at the end of the file. A read that met an
  // error after some bytes hands those out; the error comes at the next.
  virtual IoResult read_file(int handle, void* buffer, std::size_t count) = 0;
  // write_file: the bytes stored (in the file or its buffer); a full disk or
  // another failure as IoResult says.
  virtual IoResult write_file(int handle, const void* data, std::size_t count) = 0;
  // flush_file: puts every written byte still held back on the disk (count:
  // how many were stored), failing as a write does. A handle with nothing
  // held back is flushed at once.
  virtual IoResult flush_file(int handle) = 0;
  // close_file: ends the handle's use in every case, after a flush. For a
  // file created with CreateKind::replace this puts the new file in place;
  // when that or the flush fails the new file is removed and the old one
  // stays. A flush that met a full disk fails with DOS error 8.
  virtual DosResult close_file(int handle) = 0;
  // discard_file: ends the handle's use without a report. A file created with
  // CreateKind::replace is removed and the old file stays as it was; one
  // written in place keeps what was written to it (held-back bytes are
  // written, as far as they can be).
  virtual void discard_file(int handle) = 0;

  // Locks (see file_lock.h). lock_file takes the lock of the file that
  // dos_name names, as a replacement would replace it (a symbolic link
  // followed to the end of its chain), waiting up to wait_ms while another
  // holds it (0: one try). locked: the attempt holds the lock's handle, and
  // until unlock_file every open_file and create_file of the same DOS name
  // reaches the file locked: its directory is resolved here, once, and kept
  // open. busy: another holds it still. failed: no lock can be had, or the
  // name leads nowhere; dos_error tells why.
  virtual LockAttempt lock_file(const char* dos_name, int wait_ms) = 0;
  virtual void unlock_file(int lock) = 0;
  // The absolute host path of the file that a lock holds (the end of its
  // chain of links), for a program that is to work on it; "" when it has
  // none any more (its directory was removed).
  virtual std::string locked_path(int lock) = 0;
  // A clock in milliseconds that never goes back, for the bounds of waits.
  virtual std::int64_t clock_ms() = 0;

  // Programs the server starts (the sync program of KSSYNC; see
  // child_programs.h for what a child gets). start_program runs argv
  // (argv[0] looked up on PATH when it has no "/"), in the current directory
  // with the server's environment; lock >= 0: it works under that lock
  // (file_lock.h: the lock's descriptor inherited, KESTO_LOCK_FD). Failed:
  // error holds the errno. wait_program waits up to wait_ms for it to end
  // (a signal ends the wait early); end_program asks it to end (SIGTERM to
  // its process group); kill_program kills it (SIGKILL) and waits for it.
  // An ended program's handle is let go.
  virtual ProgramStart start_program(const std::vector<std::string>& argv, int lock) = 0;
  virtual ProgramEnd wait_program(int program, int wait_ms) = 0;
  virtual void end_program(int program) = 0;
  virtual ProgramEnd kill_program(int program) = 0;

  // Memory for entry blocks and work copies. nullptr when none can be had;
  // a failed reallocate leaves the old area as it was.
  virtual void* allocate(std::size_t size) = 0;
  virtual void* reallocate(void* area, std::size_t size) = 0;
  virtual void release(void* area) = 0;
};

}  // namespace kesto
