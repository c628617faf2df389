// The real platform: Linux system calls behind the Platform interface, put
// together from the units of this room, each with one job:
//
//   handle_table.h   the DOS handles of the open files
//   file_places.h    a DOS name's file, and the locks that hold its place
//   file_buffer.h    the 16 KiB buffer of a file (use_buffer)
//   replace_file.h   the replacement of a file created to replace another
//   backup_policy.h  how many backups a replacement keeps (KSBACKUPS)
//   dos_errors.h     the DOS error codes of failed system calls
//   child_programs.h the programs it starts (KSSYNC)
//
// The console writes at once, unbuffered, converting code page 437 to UTF-8,
// until buffer_console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child_programs.h"
#include "platform/disk_calls.h"
#include "platform/file_places.h"
#include "platform/handle_table.h"
#include "platform/platform.h"

namespace kesto {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;  // discards the files still open
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  std::optional<std::string> get_env(const char* name) override;
  CountrySettings read_country() override;
  bool install_critical_error_handler() override;
  bool load_text_unit(int unit) override;
  void write_stdout(std::string_view cp437) override;
  void write_stderr(std::string_view cp437) override;
  void write_host_line(std::string_view text) override;
  // From now on the standard output, unless it is a terminal (which is
  // written line by line, each text at once), is held back in a buffer of
  // the platform's: written when it holds kConsoleHold bytes, at
  // flush_console, before anything goes to the standard error (so that the
  // two keep their order), and when the platform ends.
  void buffer_console();
  void flush_console() override;
  static constexpr std::size_t kConsoleHold = 16384;
  OpenResult open_file(const char* dos_name, FileAccess access) override;
  OpenResult create_file(const char* dos_name, CreateKind kind) override;
  IoResult read_file(int handle, void* buffer, std::size_t count) override;
  IoResult write_file(int handle, const void* data, std::size_t count) override;
  void use_buffer(int handle) override;
  IoResult flush_file(int handle) override;
  DosResult close_file(int handle) override;
  void discard_file(int handle) override;
  LockAttempt lock_file(const char* dos_name, int wait_ms) override;
  void unlock_file(int lock) override;
  std::string locked_path(int lock) override;
  std::int64_t clock_ms() override;
  ProgramStart start_program(const std::vector<std::string>& argv, int lock) override;
  ProgramEnd wait_program(int program, int wait_ms) override;
  void end_program(int program) override;
  ProgramEnd kill_program(int program) override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* area, std::size_t size) override;
  void release(void* area) override;

  static constexpr std::size_t kFileBufferSize = kesto::kFileBufferSize;
  // The disk calls from now on; nullptr: the platform's own again.
  void use_disk_calls(DiskCalls* calls) { calls_ = calls != nullptr ? calls : &own_calls_; }
  // The disk calls in use, for the work of a caller that must break where
  // the platform's own would (the replacements of a sync beside its files).
  DiskCalls& disk_calls() { return *calls_; }

 private:
  OpenResult create_in_place(const FilePlace& place);
  OpenResult create_replacement(const FilePlace& place);
  // The platform's own line about a backup, on its console.
  void warn(const std::string& text);

  bool hold_stdout_ = false;
  std::string held_stdout_;  // the standard output held back
  HandleTable files_;
  FilePlaces places_;
  ChildPrograms children_;
  DiskCalls own_calls_;
  DiskCalls* calls_ = &own_calls_;
};

}  // namespace kesto
