// The least a sync with nothing changed can cost: a program that lists a
// vdir and stats each of its item files, as the sync must (an item edited in
// place changes nothing but its own stat), by the very method of the sync's
// look (kesto::ical::ItemStatsUnderWay: a lister thread handing out batches
// of names to stat threads as it goes, as many as the process's processors,
// at most kMostStatThreads, one for every 512 names; the main thread takes
// part), and nothing else: no PC file, no state. sync_bench.py runs it
// beside the export and the sync.
#include <cstdio>
#include <string>

#include "formats/ical/vdir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vdir_stat_floor VDIR\n", stderr);
    return 2;
  }
  std::string error;
  const std::optional<kesto::ical::Vdir> vdir = kesto::ical::Vdir::open(argv[1], nullptr, error);
  if (!vdir) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kesto::ical::ItemStatsUnderWay stats(*vdir);
  const kesto::ical::ItemStatsUnderWay::Checked checked = stats.finish_checking(
      [](const kesto::ical::ItemStatsUnderWay::ItemLook&) { return true; }, error);
  if (!checked.whole) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%zu files\n", checked.items);
  return 0;
}
