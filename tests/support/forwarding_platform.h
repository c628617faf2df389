// A platform that forwards every call to another one. Test platforms derive
// from it and override only the calls they change: the fault-injecting
// platform breaks file calls and allocations, the capturing one keeps the
// console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kesto {

// Arguments and results pass through unchanged, so a handle, lock or area obtained here belongs to
// the base and can be used on either object. Calls that the base makes on itself do not come back
// through an override: a derived class sees close_file, but not the renames the real platform
// makes inside it. A virtual function added to Platform needs a forwarder here too; if it has a
// default body, a missing one would run that default instead of the base's version, without a
// compile error.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& base) : base_(base) {}

  std::optional<std::string> get_env(const char* name) override { return base_.get_env(name); }
  CountrySettings read_country() override { return base_.read_country(); }
  bool install_critical_error_handler() override { return base_.install_critical_error_handler(); }
  bool load_text_unit(int unit) override { return base_.load_text_unit(unit); }
  void write_stdout(std::string_view cp437) override { base_.write_stdout(cp437); }
  void write_stderr(std::string_view cp437) override { base_.write_stderr(cp437); }
  void write_host_line(std::string_view text) override { base_.write_host_line(text); }
  void flush_console() override { base_.flush_console(); }
  OpenResult open_file(const char* dos_name, FileAccess access) override {
    return base_.open_file(dos_name, access);
  }
  OpenResult create_file(const char* dos_name, CreateKind kind) override {
    return base_.create_file(dos_name, kind);
  }
  IoResult read_file(int handle, void* buffer, std::size_t count) override {
    return base_.read_file(handle, buffer, count);
  }
  IoResult write_file(int handle, const void* data, std::size_t count) override {
    return base_.write_file(handle, data, count);
  }
  void use_buffer(int handle) override { base_.use_buffer(handle); }
  IoResult flush_file(int handle) override { return base_.flush_file(handle); }
  DosResult close_file(int handle) override { return base_.close_file(handle); }
  void discard_file(int handle) override { base_.discard_file(handle); }
  LockAttempt lock_file(const char* dos_name, int wait_ms) override {
    return base_.lock_file(dos_name, wait_ms);
  }
  void unlock_file(int lock) override { base_.unlock_file(lock); }
  std::string locked_path(int lock) override { return base_.locked_path(lock); }
  std::int64_t clock_ms() override { return base_.clock_ms(); }
  ProgramStart start_program(const std::vector<std::string>& argv, int lock) override {
    return base_.start_program(argv, lock);
  }
  ProgramEnd wait_program(int program, int wait_ms) override {
    return base_.wait_program(program, wait_ms);
  }
  void end_program(int program) override { base_.end_program(program); }
  ProgramEnd kill_program(int program) override { return base_.kill_program(program); }
  // A derived class that counts areas has to override these three together, since an area can
  // begin in reallocate and end in release.
  void* allocate(std::size_t size) override { return base_.allocate(size); }
  void* reallocate(void* area, std::size_t size) override { return base_.reallocate(area, size); }
  void release(void* area) override { base_.release(area); }

 protected:
  // Overrides reach the wrapped platform through this. Calling their own function by name instead
  // would recurse without end.
  Platform& base() { return base_; }
  const Platform& base() const { return base_; }

 private:
  // Not owned: the base must outlive this object. It may itself be a forwarding platform, so
  // several can be stacked.
  Platform& base_;
};

}  // namespace kesto
