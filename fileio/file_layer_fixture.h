// The file layer over a capturing, fault-injecting platform in a fresh
// current directory, for the file layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/binary_file.h"
#include "fileio/file_layer.h"
#include "fileio/text_file.h"
#include "platform/posix_platform.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/temp_dir.h"
#include "texts/texts.h"

namespace kesto::testing {

// Keeps the size of every write that reaches the platform; with read_cap
// set, every read gives at most that many bytes, as a read of a pipe, a
// network drive or an interrupted call may.
class RecordingPlatform : public CapturingPlatform {
 public:
  using CapturingPlatform::CapturingPlatform;
  IoResult write_file(int handle, const void* data, std::size_t count) override {
    writes.push_back(count);
    return CapturingPlatform::write_file(handle, data, count);
  }
  IoResult read_file(int handle, void* buffer, std::size_t count) override {
    if (read_cap > 0) count = std::min(count, read_cap);
    return CapturingPlatform::read_file(handle, buffer, count);
  }
  std::vector<std::size_t> writes;
  std::size_t read_cap = 0;  // 0: no cap
};

inline const std::uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Names parameterised tests by their case's label.
template <class Case>
std::string case_label(const ::testing::TestParamInfo<Case>& test) {
  return test.param.label;
}

class FileLayerTest : public ::testing::Test {
 protected:
  FileLayerTest() { texts.platform = &platform; }

  // Every line of a text file, read with the given maximum until the layer
  // reports the end, which must be clean and close the file.
  std::vector<std::string> read_lines(const char* name, std::size_t maximum = 256) {
    std::vector<std::string> lines;
    TextFile file(files);
    EXPECT_EQ(file.open(name, OPEN_READ), Status{});
    std::uint8_t line[kTextBufferSize];
    for (int guard = 0; file.is_open() && guard < 10000; ++guard) {
      const ReadResult got = file.read_line(line, maximum);
      EXPECT_EQ(got.status, Status{});
      if (!got.status.ok() || got.at_end) {
        EXPECT_EQ(got.count, 0u);
        EXPECT_FALSE(file.is_open());
        break;
      }
      lines.emplace_back(reinterpret_cast<const char*>(line), got.count);
    }
    return lines;
  }

  // Writes the lines to a new text file and closes it; every call must succeed.
  void write_lines(const char* name, const std::vector<std::string>& lines,
                   CreateKind kind = CreateKind::replace) {
    TextFile file(files);
    ASSERT_EQ(file.open(name, OPEN_CREATE, kind), Status{});
    for (const std::string& line : lines) {
      EXPECT_EQ(file.write_line(bytes_of(line), line.size()), Status{});
    }
    ASSERT_EQ(file.close(), Status{});
  }

  // The names in the current directory, sorted: shows stray temporary files.
  std::vector<std::string> directory_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void expect_silent() {
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, "");
  }

  TempDir dir;  // first: the current directory is set before anything uses it
  PosixPlatform posix;
  RecordingPlatform platform{posix};
  TextState texts;
  FileLayer files{platform, texts};
};

}  // namespace kesto::testing
