// The least a sync with nothing changed can cost: a program that lists a
// vdir and stats each of its files, as the sync must (an item edited in
// place changes nothing but its own stat), with as many threads as the
// sync's listing takes (up to four, 512 files each at the least), and
// nothing else. sync_bench.py runs it beside the export and the sync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vdir_stat_floor VDIR\n", stderr);
    return 2;
  }
  DIR* dir = opendir(argv[1]);
  if (dir == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  const int fd = dirfd(dir);
  std::vector<struct stat> stats(names.size());
  const auto stat_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      fstatat(fd, names[i].c_str(), &stats[i], AT_SYMLINK_NOFOLLOW);
    }
  };
  const std::size_t threads = std::clamp<std::size_t>(
      names.size() / 512, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const std::size_t share = (names.size() + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    helpers.emplace_back(stat_range, t * share, std::min(names.size(), (t + 1) * share));
  }
  stat_range(0, std::min(names.size(), share));
  helpers.clear();
  std::printf("%zu files\n", names.size());
  closedir(dir);
  return 0;
}
