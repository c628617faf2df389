// sync_stand_in: a KSSYNC program for the tests, in place of kesto-ical sync.
//   sync_stand_in RECORD [--hold FIFO] [--ignore-term] [--exit N] ARG...
// Writes RECORD (whole, by a rename): a line "arg=..." for each of its
// arguments from ARG on, "lock_fd=" the value of KESTO_LOCK_FD, "lock=" what
// that descriptor is (its /proc/self/fd link), "stdin=" what descriptor 0 is,
// and "fds=" its open descriptors. Then prints a line on its standard output
// and one on its standard error; with --ignore-term ignores SIGTERM; with
// --hold opens FIFO for reading and reads it to its end (so the test holds
// it until it writes and closes its side); then exits with N (default 0).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string link_of(int fd) {
  char target[4096];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "-";
}

std::string open_descriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return "?";
  const int own = ::dirfd(directory);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(directory);
  std::string text;
  for (std::size_t i = 0; i < fds.size(); ++i) text += (i ? "," : "") + std::to_string(fds[i]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: sync_stand_in RECORD [--hold FIFO] [--ignore-term] [--exit N] ARG...\n",
               stderr);
    return 2;
  }
  const std::string record = argv[1];
  std::string hold;
  bool ignore_term = false;
  int status = 0;
  int i = 2;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      hold = argv[++i];
    } else if (std::strcmp(argv[i], "--ignore-term") == 0) {
      ignore_term = true;
    } else if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      status = std::atoi(argv[++i]);
    } else {
      break;
    }
  }
  // The descriptors are listed before the record's own file is opened.
  const std::string fds = open_descriptors();
  const char* lock_fd = std::getenv("KESTO_LOCK_FD");
  {
    std::ofstream out(record + ".new", std::ios::binary);
    for (; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out << "lock_fd=" << (lock_fd != nullptr ? lock_fd : "-") << "\n";
    out << "lock=" << (lock_fd != nullptr ? link_of(std::atoi(lock_fd)) : "-") << "\n";
    out << "stdin=" << link_of(0) << "\n";
    out << "fds=" << fds << "\n";
  }
  if (std::rename((record + ".new").c_str(), record.c_str()) != 0) return 3;
  std::puts("stand-in: on the standard output");
  std::fflush(stdout);
  std::fputs("stand-in: on the standard error\n", stderr);
  if (ignore_term) ::signal(SIGTERM, SIG_IGN);
  if (!hold.empty()) {
    const int fifo = ::open(hold.c_str(), O_RDONLY);
    if (fifo < 0) return 4;
    char buffer[64];
    while (::read(fifo, buffer, sizeof buffer) > 0) {
    }
    ::close(fifo);
  }
  return status;
}
