// A fault-injecting platform whose console output is kept for the test
// instead of being written: the raw code page 437 bytes of each stream.
#pragma once

#include <functional>
#include <string>

#include "platform/fault_platform.h"

namespace kesto::testing {

class CapturingPlatform : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;
  void write_stdout(std::string_view cp437) override { out.append(cp437); }
  void write_stderr(std::string_view cp437) override { err.append(cp437); }

  // Called with the exit status as the process ends, before it does: a death
  // test's child reports here what the parent is to check.
  std::function<void(int)> before_end;
  [[noreturn]] void end_process(int status) override {
    if (before_end) before_end(status);
    FaultPlatform::end_process(status);
  }

  std::string out;
  std::string err;
};

}  // namespace kesto::testing
