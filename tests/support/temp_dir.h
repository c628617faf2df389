// A fresh directory for one test, made the current directory while it lives
// and removed with everything in it afterwards.
#pragma once

#include <string>
#include <vector>

namespace kesto::testing {

class TempDir {
 public:
  TempDir();   // creates it under $TMPDIR (or /tmp) and changes into it
  ~TempDir();  // changes back and removes it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Creates a new directory named prefix-XXXXXX under $TMPDIR (or /tmp) and
// returns its path; "" (and a test failure) when it cannot be made.
std::string make_temp_directory(const char* prefix);

// Whole-file helpers (binary, no translation). read_file of a missing file
// fails the test and returns "".
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a directory, sorted (stray temporary files show here).
std::vector<std::string> directory_names(const std::string& directory);

}  // namespace kesto::testing
