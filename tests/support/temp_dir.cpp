/*
 * Gives a test its own current directory and small file helpers that report trouble as test
 * failures instead of throwing. The current directory belongs to the whole process, so relative
 * paths in the code under test land here too, and TempDir objects that overlap must be destroyed
 * in reverse order.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kesto::testing {

std::string make_temp_directory(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return "";
  }
  return pattern;
}

TempDir::TempDir() {
  path_ = make_temp_directory("kesto-test");
  if (path_.empty()) return;
  std::error_code ec;
  // Must be read before the change below, or the way back is lost.
  previous_ = std::filesystem::current_path(ec).string();
  std::filesystem::current_path(path_, ec);
  if (ec) ADD_FAILURE() << "cannot change into " << path_;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leaves the directory before removing it; the error_code forms keep the destructor from
  // throwing.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> directory_names(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    names.push_back(entry.path().filename().string());
  }
  if (ec) ADD_FAILURE() << "cannot list " << directory;
  // Directory iteration has no set order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // Follows symbolic links, so a dangling one counts as missing.
  return std::filesystem::exists(path, ec);
}

}  // namespace kesto::testing
