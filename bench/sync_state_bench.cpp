// The sync state of a largest diary of 2-byte texts (7281 items, one
// occurrence and one held entry each, as a first sync of it leaves the
// state): the look a sync with nothing changed takes at it, and the whole
// reading a sync that changes something takes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "entry/entry.h"
#include "formats/ical/sync_state.h"

namespace kesto::ical {
namespace {

constexpr std::size_t kItems = 7281;

std::string largest_state() {
  SyncState state;
  state.diary = "/dev/shm/kesto-sync-bench/DIARY2.TXT";
  state.vdir = "/dev/shm/kesto-sync-bench/vdir2";
  state.diary_hash = fnv1a("diary");
  for (std::size_t i = 0; i < kItems; ++i) {
    char uid[40];
    std::snprintf(uid, sizeof uid, "%016llx@kesto.invalid",
                  static_cast<unsigned long long>(fnv1a(std::to_string(i))));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%zx.ef.18f4d806acfd%04zx.18f4d806acfd%04zx", 0x1bece6 + i,
                  i, i);
    const std::size_t slot = i;
    Record r(kEntryHeadSize + 2);
    r[ENTRY_TEXT_LENGTH] = 2;
    r[ENTRY_YEAR] = 80;
    r[ENTRY_MONTH] = static_cast<std::uint8_t>(slot / 48 / 28 % 12);
    r[ENTRY_DAY] = static_cast<std::uint8_t>(slot / 48 % 28);
    r[ENTRY_HOUR] = static_cast<std::uint8_t>(slot % 48 / 2);
    r[ENTRY_MINUTE] = static_cast<std::uint8_t>(slot % 2 * 30);
    r[ENTRY_ALARM] = i % 7 == 0 ? 15 : 0;
    r[ENTRY_TEXT] = 'E';
    r[ENTRY_TEXT + 1] = 'n';
    state.items.push_back({uid, std::string(uid) + ".ics", fnv1a(uid), stamp, false, {{1, "", r}}});
    state.held.push_back({r, {{i, 0}}});
  }
  return format_state(state);
}

void BM_LookAtState(benchmark::State& s) {
  const std::string text = largest_state();
  std::string error;
  for (auto _ : s) {
    StateLook look;
    if (!look_at_state(text, look, error)) s.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(look.items.data());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text.size()));
}
BENCHMARK(BM_LookAtState)->Unit(benchmark::kMicrosecond);

void BM_ParseState(benchmark::State& s) {
  const std::string text = largest_state();
  std::string error;
  for (auto _ : s) {
    std::optional<SyncState> state = parse_state(text, error);
    if (!state) s.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(state->items.data());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text.size()));
}
BENCHMARK(BM_ParseState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kesto::ical

BENCHMARK_MAIN();
