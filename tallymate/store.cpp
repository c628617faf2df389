#include "tallymate/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tallymate/entry.h"

namespace kesto::tallymate {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

std::string directory_of(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string default_store_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return std::string(data_home) + "/tallymate/diary";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/tallymate/diary";
  return "";
}

std::optional<Bytes> load_store(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Bytes{kBlockEnd};
    error = "cannot read the diary " + path + ": " + errno_text();
    return std::nullopt;
  }
  Bytes block;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the diary " + path + ": " + errno_text();
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    block.insert(block.end(), buffer, buffer + n);
    if (block.size() > kMaxBlockSize) break;  // damaged: no need to read the rest
  }
  ::close(fd);
  std::string why;
  if (!entries_of_block(block, why)) {
    error = "the diary " + path + " is damaged (" + why + ")";
    return std::nullopt;
  }
  return block;
}

std::string save_store(const std::string& path, const Bytes& block) {
  const std::string directory = directory_of(path);
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return "cannot create the directory " + directory + ": " + ec.message();

  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot write the diary " + path + ": " + errno_text();
  // The new block is on disk before it takes the old one's name, and the
  // rename is on disk before we report success.
  bool written = write_all(fd, block) && ::fsync(fd) == 0;
  const std::string failure = written ? "" : errno_text();
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = failure.empty() ? errno_text() : failure;
    ::unlink(temp.c_str());
    return "cannot write the diary " + path + ": " + reason;
  }
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return "";
}

}  // namespace kesto::tallymate
