// The sort of a block of about 65535 bytes in ascending, random and
// descending order, and the merge of two blocks of about 32000 bytes whose
// merged block stays within 65535 bytes.
//
// Both run on the Linux platform for the scratch copy and the merged block;
// the merge's keep-alives are counted, not sent.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "entry/entry.h"
#include "entry/merge.h"
#include "entry/sort.h"
#include "platform/posix_platform.h"
#include "tests/support/entries.h"

namespace kesto {
namespace {

using testing::Entry;
using Bytes = std::vector<std::uint8_t>;

// Counts the reports of a merge; the benchmark's blocks give none.
class CountingReporter final : public Reporter {
 public:
  Status report_warning(int, std::span<const std::uint8_t>) override {
    ++reports;
    return Status{};
  }
  Status report_error(int, std::span<const std::uint8_t>) override {
    ++reports;
    return Status{};
  }
  Status report_cut_join(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    ++reports;
    return Status{};
  }
  int reports = 0;
};

// Records of 1..max_text bytes at distinct times, in ascending order from
// first_slot (a half hour's number) in random steps of 1..slot_step, filling
// a block of at most `limit` bytes.
std::vector<Entry> ascending_records(std::mt19937& rng, std::size_t limit, int first_slot,
                                     int slot_step, std::size_t max_text = kMaxEntryText) {
  std::vector<Entry> records;
  std::size_t size = 1;
  std::uniform_int_distribution<std::size_t> length(1, max_text);
  std::uniform_int_distribution<int> gap(1, slot_step);
  for (int slot = first_slot;; slot += gap(rng)) {
    Entry r;
    r.year = static_cast<std::uint8_t>(slot / (48 * 28 * 12));
    r.month = static_cast<std::uint8_t>(slot / (48 * 28) % 12);
    r.day = static_cast<std::uint8_t>(slot / 48 % 28);
    r.hour = static_cast<std::uint8_t>(slot % 48 / 2);
    r.minute = static_cast<std::uint8_t>(slot % 2 * 30);
    r.text = std::string(length(rng), static_cast<char>('a' + slot % 26));
    if (size + kEntryHeadSize + r.text.size() > limit) break;
    size += kEntryHeadSize + r.text.size();
    records.push_back(r);
  }
  return records;
}

enum Order { kAscending, kRandom, kDescending };

void BM_SortBlock(benchmark::State& bench) {
  std::mt19937 rng(1988);
  std::vector<Entry> records = ascending_records(rng, kMaxBlockSize, 0, 3);
  const auto order = static_cast<Order>(bench.range(0));
  if (order == kRandom) std::shuffle(records.begin(), records.end(), rng);
  if (order == kDescending) std::reverse(records.begin(), records.end());
  const Bytes original = testing::make_block(records);

  PosixPlatform platform;
  Bytes block = original;
  for (auto _ : bench) {
    bench.PauseTiming();
    std::memcpy(block.data(), original.data(), original.size());
    bench.ResumeTiming();
    if (!sort_block(platform, block).ok()) bench.SkipWithError("no memory");
    benchmark::DoNotOptimize(block.data());
  }
  if (testing::parse_block(block).size() != records.size()) bench.SkipWithError("entries lost");
  bench.counters["block_bytes"] = static_cast<double>(block.size());
  bench.counters["entries"] = static_cast<double>(records.size());
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * block.size()));
}
BENCHMARK(BM_SortBlock)
    ->ArgName("order")
    ->Arg(kAscending)
    ->Arg(kRandom)
    ->Arg(kDescending)
    ->Unit(benchmark::kMicrosecond);

// Two blocks of about 32000 bytes, with interleaved times, about one in four
// of them equal on both sides. Texts of 1..31 bytes: pairs join within 64
// bytes or one contains the other, so no warning is logged.
void BM_MergeBlocks(benchmark::State& bench) {
  std::mt19937 rng(1990);
  std::vector<Entry> a = ascending_records(rng, 32000, 0, 4, 31);
  std::vector<Entry> b = ascending_records(rng, 32000, 1, 4, 31);
  const Bytes block_a = testing::make_block(a);
  const Bytes block_b = testing::make_block(b);

  PosixPlatform platform;
  Block merged(platform);
  int keep_alives = 0;
  CountingReporter reporter;
  BlockBuilder out(merged, [&keep_alives] {
    ++keep_alives;
    return Status{};
  });
  if (!merge_blocks(block_a, block_b, out, reporter).ok()) bench.SkipWithError("merge failed");
  if (reporter.reports != 0) bench.SkipWithError("the blocks gave warnings");
  const std::size_t size = merged.size();
  const int keep_alives_per_merge = keep_alives;

  for (auto _ : bench) {
    if (!merge_blocks(block_a, block_b, out, reporter).ok()) bench.SkipWithError("merge failed");
    benchmark::DoNotOptimize(merged.data());
  }
  bench.counters["a_bytes"] = static_cast<double>(block_a.size());
  bench.counters["b_bytes"] = static_cast<double>(block_b.size());
  bench.counters["merged_bytes"] = static_cast<double>(size);
  bench.counters["keep_alives"] = keep_alives_per_merge;
  bench.SetBytesProcessed(
      static_cast<std::int64_t>(bench.iterations() * (block_a.size() + block_b.size())));
}
BENCHMARK(BM_MergeBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kesto

BENCHMARK_MAIN();
