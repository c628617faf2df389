// Arbitrary iCalendar text into the calendar import, in one of four local
// zones, then merged into a small diary:
//  - libical writes nothing to the standard error output: every problem is
//    the import's own error or report;
//  - a calendar that cannot be read gives an error and nothing else: no
//    block, no report, no event outcome;
//  - otherwise the block is well formed: sorted by the key, each entry in
//    the diary's domain (a real date of 1900-1999, minutes 0 or 30, an
//    alarm of 0..60, a text of 1..64 bytes), its size the sum of its
//    records and the end marker, no more than 65534 bytes;
//  - every event read is kept or reported: each has an outcome, and an event
//    of which nothing was taken into the block and nothing was excluded has
//    a report with its number; no report names an event that was not read;
//  - so an import without reports (exit status 0) kept every event whole;
//  - the merge into a diary keeps every entry of the diary at its time, is
//    sorted, and merging the same calendar again adds and changes nothing;
//  - the block, exported and imported again without a report of the
//    export, comes back byte for byte, without a report;
//  - reading the calendar one component at a time gives what reading it
//    whole gives, in every field of the result.
//
// Input: the local zone (one byte, of four), then the calendar text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry/entry_value.h"
#include "entry/sort.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/ical_fixture.h"
#include "fuzz/fuzz_house.h"

namespace {

using namespace kesto;
using kesto::fuzz::fail;

const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"};

// The standard error output goes to a file of its own while the import
// runs, so that whatever libical writes there is seen.
class CapturedStderr {
 public:
  CapturedStderr() {
    const char* dir = std::getenv("TMPDIR");
    file_ = ::open(dir != nullptr && *dir ? dir : "/tmp", O_TMPFILE | O_RDWR, 0600);
    if (file_ < 0) fail("no file for the standard error output", "O_TMPFILE");
    saved_ = ::dup(2);
  }
  void start() {
    if (::ftruncate(file_, 0) != 0 || ::lseek(file_, 0, SEEK_SET) != 0) fail("truncate", "");
    ::dup2(file_, 2);
  }
  std::string stop() {
    ::dup2(saved_, 2);
    struct stat st {};
    ::fstat(file_, &st);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (!text.empty() && ::pread(file_, text.data(), text.size(), 0) < 0) text = "?";
    return text;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

CapturedStderr& captured() {
  static CapturedStderr c;
  return c;
}

void check_block(const BlockBytes& block, const char* what) {
  if (block.empty() || block.back() != 0) fail(what, "no end marker");
  if (block.size() > kMaxBuiltBlockSize) fail(what, "more than 65534 bytes");
  if (sorted_block(block) != block) fail(what, "not sorted by the key");
  std::size_t bytes = 1;
  for (const kesto::Entry& e : read_entries(block)) {
    const std::string shown = std::to_string(e.year) + "-" + std::to_string(e.month) + "-" +
                              std::to_string(e.day) + " " + std::to_string(e.hour) + ":" +
                              std::to_string(e.minute) + " a" + std::to_string(e.alarm);
    if (e.year > 99 || e.month > 11 || e.day >= fuzz::days_in_month(e.year, e.month) ||
        e.hour > 23 || (e.minute != 0 && e.minute != 30) || e.alarm > 60 || e.text.empty() ||
        e.text.size() > 64) {
      fail(what, "an entry outside the diary's domain: " + shown);
    }
    bytes += kEntryHeadSize + e.text.size();
  }
  if (bytes != block.size()) fail(what, "records and size disagree");
}

void check_events(const ical::ImportResult& r) {
  if (r.outcomes.size() != r.events) fail("outcomes", "not one per event read");
  std::vector<bool> reported(r.events + 1, false);
  std::size_t taken = 0;
  for (const ical::Report& rep : r.reports) {
    if (rep.index > r.events) fail("a report names an event not read", rep.reason);
    if (rep.reason.empty() || ical::report_line(rep).empty()) fail("an empty report", rep.event);
    reported[rep.index] = true;
  }
  for (std::size_t i = 0; i < r.events; ++i) {
    const ical::EventOutcome& o = r.outcomes[i];
    taken += o.taken;
    if (o.taken == 0 && o.excluded == 0 && !reported[i + 1]) {
      fail("an event was dropped without a report", "event " + std::to_string(i + 1));
    }
  }
  if (r.entries != count_entries(r.block) || r.entries > taken) {
    fail("entries", "the count disagrees with the block or the occurrences taken");
  }
}

void check_merge(const ical::ImportResult& r) {
  static const BlockBytes diary =
      block_of_entries({Entry{87, 2, 11, 9, 0, 0, "Staff meeting"}, Entry{90, 0, 0, 9, 0, 6, "x"},
                        Entry{99, 11, 30, 23, 30, 0, "Late"}});
  const ical::MergeResult m = ical::merge_into(diary, r.block);
  if (!m.error.empty()) {
    if (!m.block.empty()) fail("merge", "an error with a block");
    return;
  }
  check_block(m.block, "merged block");
  for (const kesto::Entry& old : read_entries(diary)) {
    const std::vector<kesto::Entry> now = read_entries(m.block);
    if (std::none_of(now.begin(), now.end(), [&](const kesto::Entry& e) {
          return e.year == old.year && e.month == old.month && e.day == old.day &&
                 e.hour == old.hour && e.minute == old.minute;
        })) {
      fail("merge", "an entry of the diary lost its time");
    }
  }
  const ical::MergeResult again = ical::merge_into(m.block, r.block);
  if (again.block != m.block || again.added != 0 || again.changed != 0) {
    fail("merge", "merging the same calendar twice changed the diary");
  }
}

void check_round_trip(const ical::ImportResult& r, const std::string& zone) {
  const ical::ExportResult out = ical::export_calendar(r.block, {"", 0});
  if (!out.error.empty() || !out.reports.empty()) return;  // control characters written as "?"
  captured().start();
  const ical::ImportResult back = ical::import_calendar(out.calendar, {zone});
  const std::string noise = captured().stop();
  if (!noise.empty()) fail("libical wrote to stderr on the export's calendar", noise);
  if (!back.error.empty()) fail("the export does not import", back.error);
  if (back.block != r.block) fail("export and import", "the block did not come back");
  if (!back.reports.empty()) fail("export and import", ical::report_line(back.reports[0]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string zone = kZones[in.byte() % 4];
  const std::string text = in.rest();
  captured().start();
  const ical::ImportResult r = ical::import_calendar(text, {zone});
  const std::string noise = captured().stop();
  if (!noise.empty()) fail("libical wrote to the standard error output", noise);
  const std::string differs =
      ical::testing::import_difference(r, ical::import_whole_calendar(text, {zone}));
  if (!differs.empty()) fail("read one component at a time and whole", differs);
  if (!r.error.empty()) {
    if (!r.block.empty() || !r.reports.empty() || !r.outcomes.empty() || r.entries != 0) {
      fail("an error with results", r.error);
    }
    return 0;
  }
  check_block(r.block, "imported block");
  check_events(r);
  check_merge(r);
  check_round_trip(r, zone);
  return 0;
}
