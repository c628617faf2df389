// The sort of a block of about 65535 bytes in ascending, random and
// descending order, and the merge of two blocks of about 32000 bytes whose
// merged block stays within 65535 bytes.
//
// Both run on a real server state: the Linux platform for the scratch copy
// and the merged block, a socket pair for the link, whose other end answers
// the merge's keep-alives (sent beforehand and read back outside the timing).

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "diary/block_test_util.h"
#include "diary/entry.h"
#include "diary/merge.h"
#include "diary/sort.h"
#include "link/link.h"
#include "platform/posix_platform.h"
#include "server/state.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::Record;
using Block = std::vector<std::uint8_t>;

// A server state on a socket pair; `peer` is the handheld's end.
struct BenchState {
  BenchState() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fds[0] = fds[1] = -1;
    server_link = std::make_unique<StreamLink>(fds[0], fds[0]);
    peer = std::make_unique<StreamLink>(fds[1], fds[1]);
    state = std::make_unique<ServerState>(platform, *server_link);
    use_text_set(state->texts);
  }
  ~BenchState() {
    for (std::uint8_t* block : {state->work_block, state->handheld_block, state->merged_block}) {
      if (block != nullptr) platform.release(block);
    }
  }
  std::uint8_t* platform_copy(const Block& bytes) {
    auto* area = static_cast<std::uint8_t*>(platform.allocate(bytes.size()));
    std::memcpy(area, bytes.data(), bytes.size());
    return area;
  }

  PosixPlatform platform;
  std::unique_ptr<StreamLink> server_link;
  std::unique_ptr<StreamLink> peer;
  std::unique_ptr<ServerState> state;
};

// Records of 1..max_text bytes at distinct times, in ascending order from
// first_slot (a half hour's number) in random steps of 1..slot_step, filling
// a block of at most `limit` bytes.
std::vector<Record> ascending_records(std::mt19937& rng, std::size_t limit, int first_slot,
                                      int slot_step, std::size_t max_text = kMaxEntryText) {
  std::vector<Record> records;
  std::size_t size = 1;
  std::uniform_int_distribution<std::size_t> length(1, max_text);
  std::uniform_int_distribution<int> gap(1, slot_step);
  for (int slot = first_slot;; slot += gap(rng)) {
    Record r;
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
  std::vector<Record> records = ascending_records(rng, kMaxBlockSize, 0, 3);
  const auto order = static_cast<Order>(bench.range(0));
  if (order == kRandom) std::shuffle(records.begin(), records.end(), rng);
  if (order == kDescending) std::reverse(records.begin(), records.end());
  const Block original = testing::make_block(records);

  BenchState s;
  Block block = original;
  for (auto _ : bench) {
    bench.PauseTiming();
    std::memcpy(block.data(), original.data(), original.size());
    bench.ResumeTiming();
    sort_block(*s.state, block.data(), block.size());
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

// Keep-alives the handheld has received since the last call, counted up to
// an empty packet that the server sends now.
int drain_keep_alives(BenchState& s) {
  s.server_link->send(nullptr, 0);
  int count = 0;
  std::uint8_t packet[kMaxPacket];
  while (s.peer->receive(packet, sizeof packet) > 0) ++count;
  return count;
}

// Two blocks of about 32000 bytes, with interleaved times, about one in four
// of them equal on both sides. Texts of 1..31 bytes: pairs join within 64
// bytes or one contains the other, so no warning is logged.
void BM_MergeBlocks(benchmark::State& bench) {
  std::mt19937 rng(1990);
  std::vector<Record> a = ascending_records(rng, 32000, 0, 4, 31);
  std::vector<Record> b = ascending_records(rng, 32000, 1, 4, 31);
  const Block block_a = testing::make_block(a);
  const Block block_b = testing::make_block(b);

  BenchState s;
  s.state->work_block = s.platform_copy(block_a);
  s.state->work_size = static_cast<std::uint16_t>(block_a.size());
  s.state->handheld_block = s.platform_copy(block_b);
  s.state->handheld_size = static_cast<std::uint16_t>(block_b.size());

  // A first merge finds how many keep-alives each one sends.
  for (int i = 0; i < 4; ++i) s.peer->send(nullptr, 0);
  std::uint16_t size = merge_blocks(*s.state);
  const int keep_alives = drain_keep_alives(s);
  if (s.state->warning_count != 0) bench.SkipWithError("the blocks gave warnings");

  std::uint8_t packet[kMaxPacket];
  for (auto _ : bench) {
    bench.PauseTiming();
    for (int i = 0; i < keep_alives; ++i) s.peer->send(nullptr, 0);
    bench.ResumeTiming();
    size = merge_blocks(*s.state);
    bench.PauseTiming();
    for (int i = 0; i < keep_alives; ++i) s.peer->receive(packet, sizeof packet);
    bench.ResumeTiming();
  }
  bench.counters["a_bytes"] = static_cast<double>(block_a.size());
  bench.counters["b_bytes"] = static_cast<double>(block_b.size());
  bench.counters["merged_bytes"] = static_cast<double>(size);
  bench.counters["keep_alives"] = keep_alives;
  bench.SetBytesProcessed(
      static_cast<std::int64_t>(bench.iterations() * (block_a.size() + block_b.size())));
}
BENCHMARK(BM_MergeBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kesto

BENCHMARK_MAIN();
