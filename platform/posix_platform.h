// The real platform: Linux system calls behind the Platform interface.
//
// A file for which use_buffer was called has a buffer of kFileBufferSize
// bytes, allocated at its first read or write: reads are served from one system read per buffer,
// written bytes go to the disk when the buffer is full, at flush_file and at
// close_file (reads and writes larger than the buffer bypass it). Whatever
// the buffer, the bytes in the file come out the same; a full disk or an
// error met when the buffer is written is reported by the write_file or
// flush_file that wrote it (a short count, -1, FlushResult).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_calls.h"
#include "platform/dos_names.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/replace_file.h"

namespace kesto {

// Numbered backups (replace_file.h): when a file is replaced, the old one is
// kept as NAME.~1~, the older ones move up to NAME.~2~ ..., NAME.~N~ is the
// last. N comes from KSBACKUPS.
inline constexpr int kDefaultBackups = 3;
inline constexpr int kMostBackups = 99;

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  std::optional<std::string> get_env(const char* name) override;
  CountrySettings read_country() override;
  bool install_critical_error_handler() override;
  bool load_text_unit(int unit) override;
  void write_stdout(std::string_view cp437) override;
  void write_stderr(std::string_view cp437) override;
  int open_file(const char* dos_name, FileAccess access) override;
  int create_file(const char* dos_name, CreateKind kind) override;
  long read_file(int handle, void* buffer, std::size_t count) override;
  long write_file(int handle, const void* data, std::size_t count) override;
  void use_buffer(int handle) override;
  FlushResult flush_file(int handle) override;
  bool close_file(int handle) override;
  void discard_file(int handle) override;
  int last_dos_error() const override;
  LockResult lock_file(const char* dos_name, int wait_ms, int& lock) override;
  void unlock_file(int lock) override;
  std::int64_t clock_ms() override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* area, std::size_t size) override;
  void release(void* area) override;

  static constexpr std::size_t kFileBufferSize = 16384;
  // The disk calls from now on; nullptr: the platform's own again.
  void use_disk_calls(DiskCalls* calls) { calls_ = calls != nullptr ? calls : &own_calls_; }
  // The disk calls in use, for the work of a caller that must break where
  // the platform's own would (the replacements of a sync beside its files).
  DiskCalls& disk_calls() { return *calls_; }

 private:
  enum class Buffered { nothing, read_ahead, written };
  struct OpenFile {
    int fd = -1;
    std::string path;         // the file's host path (for a replacement: the file replaced)
    Replacement replacement;  // active while the file replaces path
    // The buffer (none when it could not be had: every call then goes to the
    // system), what it holds, and the bytes of it in use: read ahead
    // [start, end) not yet handed out, or written [0, end) not yet stored.
    bool buffered = false;  // use_buffer was called
    std::unique_ptr<std::uint8_t[]> buffer;
    Buffered holds = Buffered::nothing;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  static constexpr int kFirstHandle = 5;  // 0..4 are the standard DOS handles

  OpenFile* find(int handle);
  void forget(int handle);
  // A lock held, and the place of its file, which every open and create of
  // its DOS name reaches while it is held.
  struct HeldLock {
    std::string dos_name;
    FilePlace place;
    FileLock lock;
  };
  // The place of the DOS name's file (see resolve_dos_place; a locked name's
  // place is its lock's); false (with the DOS error set) when it has none.
  bool resolve(const char* dos_name, bool follow_links, FilePlace& place);
  int create_in_place(const FilePlace& place);
  int create_replacement(const FilePlace& place);
  // The system write of all count bytes: the bytes stored; fewer with the
  // DOS error 8 for a full disk; -1 with the DOS error on any other error.
  long write_through(int fd, const std::uint8_t* data, std::size_t count);
  // Writes what the buffer holds; it is empty afterwards either way. The
  // bytes stored, as write_through.
  long store_written(OpenFile& file);
  // Makes the buffer ready for reading or writing: written bytes are stored
  // first, bytes read ahead are given back (the file position moves back to
  // the first byte not handed out). False, with the DOS error, when that fails.
  bool switch_to(OpenFile& file, Buffered use);
  bool has_buffer(OpenFile& file);  // allocates it at first use
  int add(int fd, const std::string& path, Replacement replacement = {});
  int backups_wanted();
  void warn(const std::string& text);
  int fail(int dos_error);     // sets the DOS error, returns -1
  bool refuse(int dos_error);  // sets the DOS error, returns false

  std::vector<OpenFile> files_;  // index = handle - kFirstHandle
  std::vector<HeldLock> locks_;  // index = lock handle
  DiskCalls own_calls_;
  DiskCalls* calls_ = &own_calls_;
  int last_error_ = 0;
};

}  // namespace kesto
