// A fault-injecting platform whose console output is kept for the test
// instead of being written: the raw code page 437 bytes of each stream.
#pragma once

#include <string>

#include "tests/support/fault_platform.h"

namespace kesto::testing {

class CapturingPlatform : public FaultPlatform {
 public:
  using FaultPlatform::FaultPlatform;
  void write_stdout(std::string_view cp437) override { out.append(cp437); }
  void write_stderr(std::string_view cp437) override { err.append(cp437); }

  std::string out;
  std::string err;
};

}  // namespace kesto::testing
