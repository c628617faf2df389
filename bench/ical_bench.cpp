// The iCalendar bridge on the largest diaries: the export of a block of
// about 65000 bytes (3000 entries with alarms and code page 437 letters), the
// import of that calendar, and the import of a calendar of 8 MiB whose events
// all lie outside the diary's years (each one parsed and reported).

#include <benchmark/benchmark.h>

#include <string>

#include "formats/ical/entries.h"
#include "formats/ical/ical_bridge.h"

namespace kesto::ical {
namespace {

Block largest_block() {
  Block b;
  for (int i = 0; b.size() + 7 + 16 + 1 <= kMaxDiaryBlock && i < 4000; ++i) {
    const int day = i / 48;  // 48 half hours a day, 28 days a month: every key differs
    const Entry e{80 + day / 336,
                  day / 28 % 12,
                  day % 28,
                  i / 2 % 24,
                  i % 2 * 30,
                  i % 61,
                  "Caf\x82 \x84\xE1\x9C #" + std::to_string(i)};
    const std::vector<std::uint8_t> r = record_of(e);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0);
  return b;
}

void BM_ExportLargestBlock(benchmark::State& state) {
  const Block block = largest_block();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ExportResult r = export_calendar(block, {"", 0});
    bytes = r.calendar.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["block_bytes"] = static_cast<double>(block.size());
  state.counters["entries"] = static_cast<double>(count_entries(block));
  state.counters["calendar_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportLargestBlock)->Unit(benchmark::kMillisecond);

void BM_ImportLargestCalendar(benchmark::State& state) {
  const std::string calendar = export_calendar(largest_block(), {"", 0}).calendar;
  std::size_t entries = 0;
  for (auto _ : state) {
    const ImportResult r = import_calendar(calendar, {"UTC"});
    entries = r.entries;
    benchmark::DoNotOptimize(r);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ImportLargestCalendar)->Unit(benchmark::kMillisecond);

void BM_ImportEightMebibytesOutsideTheYears(benchmark::State& state) {
  std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:bench\r\n";
  const std::string description(120, 'd');
  for (int i = 0; calendar.size() + 400 < kMaxCalendarSize; ++i) {
    calendar += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
                "@bench\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:2020" + std::to_string(10 + i % 3) +
                "1" + std::to_string(i % 10) + "T101500Z\r\nSUMMARY:Modern meeting " +
                std::to_string(i) + "\r\nDESCRIPTION:" + description + "\r\nEND:VEVENT\r\n";
  }
  calendar += "END:VCALENDAR\r\n";
  std::size_t reports = 0;
  for (auto _ : state) {
    const ImportResult r = import_calendar(calendar, {"UTC"});
    reports = r.reports.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["calendar_bytes"] = static_cast<double>(calendar.size());
  state.counters["reports"] = static_cast<double>(reports);
}
BENCHMARK(BM_ImportEightMebibytesOutsideTheYears)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kesto::ical

BENCHMARK_MAIN();
