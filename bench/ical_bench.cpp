// The iCalendar bridge on the largest diaries: the export of a block of
// about 65000 bytes (3000 entries with alarms and code page 437 letters), the
// import of that calendar, and the import of a calendar of 8 MiB whose events
// all lie outside the diary's years (each one parsed and reported), and an
// event of many occurrences against many EXDATEs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "entry/entry_value.h"
#include "formats/ical/ical_bridge.h"

namespace kesto::ical {
namespace {

BlockBytes largest_block() {
  BlockBytes b;
  const auto byte = [](int n) { return static_cast<std::uint8_t>(n); };
  for (int i = 0; b.size() + 7 + 16 + 1 <= kMaxBuiltBlockSize && i < 4000; ++i) {
    const int day = i / 48;  // 48 half hours a day, 28 days a month: every key differs
    const Entry e{byte(80 + day / 336),
                  byte(day / 28 % 12),
                  byte(day % 28),
                  byte(i / 2 % 24),
                  byte(i % 2 * 30),
                  byte(i % 61),
                  "Caf\x82 \x84\xE1\x9C #" + std::to_string(i)};
    append_record(b, e);
  }
  b.push_back(kEndMarker);
  return b;
}

void BM_ExportLargestBlock(benchmark::State& state) {
  const BlockBytes block = largest_block();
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

// One hourly event of N occurrences against M EXDATEs: first EXDATEs a
// quarter past an hour, which exclude nothing, then one for every
// occurrence but each hundredth. N 100000 against M 300000 is a calendar
// of 7.2 MB.
void BM_ImportOccurrencesAgainstExdates(benchmark::State& state) {
  const int occurrences = static_cast<int>(state.range(0));
  const int exdates = static_cast<int>(state.range(1));
  std::string calendar =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:bench\r\nBEGIN:VEVENT\r\nUID:x\r\n"
      "DTSTAMP:20200101T000000Z\r\nDTSTART:19900101T000000\r\nRRULE:FREQ=HOURLY;COUNT=" +
      std::to_string(occurrences) + "\r\nSUMMARY:Hourly\r\n";
  const std::chrono::sys_days first{std::chrono::year{1990} / std::chrono::January / 1};
  auto exdate = [&](int hour, int minute) {
    const std::chrono::year_month_day d{first + std::chrono::days{hour / 24}};
    char line[64];
    std::snprintf(line, sizeof line, "EXDATE:%04d%02u%02uT%02d%02d00\r\n", int{d.year()},
                  unsigned{d.month()}, unsigned{d.day()}, hour % 24, minute);
    calendar += line;
  };
  const int matching = std::min(exdates, occurrences - occurrences / 100);
  for (int h = 0; h < exdates - matching; ++h) exdate(h, 15);
  for (int h = 0; h < occurrences; ++h) {
    if (h % 100 != 0 && h - h / 100 <= matching) exdate(h, 0);
  }
  calendar += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  std::size_t entries = 0;
  for (auto _ : state) {
    const ImportResult r = import_calendar(calendar, {"UTC"});
    entries = r.entries;
    benchmark::DoNotOptimize(r);
  }
  state.counters["calendar_bytes"] = static_cast<double>(calendar.size());
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ImportOccurrencesAgainstExdates)
    ->Args({10000, 30000})
    ->Args({100000, 300000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kesto::ical

BENCHMARK_MAIN();
