// The file layer over a capturing, fault-injecting platform in a fresh
// current directory, for the file layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio/file_layer.h"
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
  // reports the end; the end must be a clean -18.
  std::vector<std::string> read_lines(const char* name, int maximum = 256) {
    std::vector<std::string> lines;
    const std::int16_t handle = files.open_text_file(name, OPEN_READ);
    EXPECT_GT(handle, 0);
    if (handle <= 0) return lines;
    std::uint8_t line[kTextBufferSize];
    for (int guard = 0; guard < 10000; ++guard) {
      const int length = files.read_text_line(handle, line, maximum);
      if (files.file_error != 0) {
        EXPECT_EQ(length, 0);
        EXPECT_EQ(files.file_error_code, FILE_END);
        break;
      }
      lines.emplace_back(reinterpret_cast<const char*>(line), static_cast<std::size_t>(length));
    }
    files.file_error = 0;
    return lines;
  }

  // Writes the lines to a new text file and closes it; every call must succeed.
  void write_lines(const char* name, const std::vector<std::string>& lines,
                   CreateKind kind = CreateKind::replace) {
    const std::int16_t handle = files.open_text_file(name, OPEN_CREATE, kind);
    ASSERT_GT(handle, 0);
    for (const std::string& line : lines) {
      EXPECT_EQ(files.write_text(handle, bytes_of(line), static_cast<int>(line.size())),
                static_cast<int>(line.size()));
    }
    files.close_text_file(handle);
    ASSERT_EQ(files.file_error, 0) << files.file_error_code;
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

  void expect_failure(std::int16_t code) {
    EXPECT_EQ(files.file_error, 1);
    EXPECT_EQ(files.file_error_code, code);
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
