// The real platform: Linux system calls behind the Platform interface.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace kesto {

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
  bool close_file(int handle) override;
  void discard_file(int handle) override;
  int last_dos_error() const override;
  void* allocate(std::size_t size) override;
  void* reallocate(void* area, std::size_t size) override;
  void release(void* area) override;
  [[noreturn]] void end_process(int status) override;

 private:
  struct OpenFile {
    int fd = -1;
    std::string path;       // the file's host path (for a replacement: the file replaced)
    std::string temp_path;  // the new file beside it while replacing, else empty
  };
  static constexpr int kFirstHandle = 5;  // 0..4 are the standard DOS handles

  OpenFile* find(int handle);
  int add(OpenFile file);
  void forget(int handle);
  // Maps the DOS name to its host path; false (with the DOS error set) when it has none.
  bool resolve(const char* dos_name, std::string& path);
  int create_in_place(const std::string& path);
  int create_replacement(const std::string& name);
  bool finish_replacement(const OpenFile& file);
  int fail(int dos_error);     // sets the DOS error, returns -1
  bool refuse(int dos_error);  // sets the DOS error, returns false

  std::vector<OpenFile> files_;  // index = handle - kFirstHandle
  int last_error_ = 0;
};

}  // namespace kesto
