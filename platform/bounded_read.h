// A file, or standard input, read whole up to a bound: the inputs of the
// calendar commands, which an endless or huge input must not exhaust.
#pragma once

#include <cstddef>
#include <string>

namespace kesto {

// What went wrong, and the system's error number (errno) for it.
struct BoundedRead {
  enum class Failed { nothing, open, read };
  Failed failed = Failed::nothing;
  int error = 0;
  bool ok() const { return failed == Failed::nothing; }
};

// Reads the file at path, or standard input for "-", into bytes: at most
// limit + 1 bytes, so that more than limit tells the input is too large
// without reading the rest of it.
BoundedRead read_bounded(const std::string& path, std::size_t limit, std::string& bytes);

}  // namespace kesto
