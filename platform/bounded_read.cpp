#include "platform/bounded_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kesto {

BoundedRead read_bounded(const std::string& path, std::size_t limit, std::string& bytes) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return BoundedRead{BoundedRead::Failed::open, errno};
  bytes.clear();
  // A regular file's size saves the string's growth.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buffer[65536];
  std::size_t n = 0;
  while (bytes.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.append(buffer, n);
  }
  // The error is taken before the close can change it.
  const BoundedRead result =
      std::ferror(f) != 0 ? BoundedRead{BoundedRead::Failed::read, errno} : BoundedRead{};
  if (f != stdin) std::fclose(f);
  return result;
}

}  // namespace kesto
