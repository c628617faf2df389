// Arbitrary bytes, 31 at a time, into the Sidekick appointment record
// reader, checked against a reader written here from the record's layout:
//  - a record gives an entry exactly when the layout accepts it (text length
//    and slot not 0, month 1..12, day 1..31, slot 1..26, no mark of 60 or
//    more minutes), with the fields the layout gives (year mod 100, the
//    slot's half hour, at most 26 text bytes, the last mark taken off, an
//    empty text as one space), and the errors the layout gives;
//  - a short fragment at the end gives nothing and no report;
//  - the entry, written by the appointment writer, becomes the record the
//    layout gives (zeros past the text), which reads back as the same entry
//    with no report.
#include <cstdint>
#include <string>

#include "fileio/binary_file.h"
#include "fileio/file_layer.h"
#include "formats/sidekick/sidekick_file.h"
#include "fuzz/fuzz_house.h"
#include "texts/texts.h"

namespace {

using namespace kesto;
using kesto::fuzz::fail;
using kesto::fuzz::hex;

struct Expected {
  bool entry = false;
  fuzz::Entry value;
  int errors = 0;
};

Expected reference(const std::string& r) {
  Expected out;
  if (r.size() < kAppointmentRecordSize) return out;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(r[i]); };
  const int length = at(APPOINTMENT_TEXT_LENGTH);
  if (length == 0) return out;
  const int month = at(APPOINTMENT_MONTH);
  const int day = at(APPOINTMENT_DAY);
  const int slot = at(APPOINTMENT_SLOT);
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    out.errors = 1;
    return out;
  }
  if (slot > 26) {
    out.errors = 1;
    return out;
  }
  if (slot == 0) return out;
  std::string text = r.substr(APPOINTMENT_TEXT, std::min(length, 26));
  int alarm = 0;
  if (fuzz::ends_like_alarm_mark(text)) {
    const int minutes = fuzz::mark_minutes(text);
    if (minutes >= 60) {
      out.errors = 1;
      return out;
    }
    alarm = minutes + 1;
    text.resize(fuzz::last_mark_at(text));
  }
  if (text.empty()) text = " ";
  out.entry = true;
  out.value = fuzz::Entry{static_cast<std::uint8_t>(at(APPOINTMENT_YEAR) % 100),
                          static_cast<std::uint8_t>(month - 1),
                          static_cast<std::uint8_t>(day - 1),
                          static_cast<std::uint8_t>(8 + (slot - 1) / 2),
                          static_cast<std::uint8_t>(30 * ((slot - 1) % 2)),
                          static_cast<std::uint8_t>(alarm),
                          text};
  return out;
}

// The record the layout gives for an entry that fits: the fields, the text,
// the mark, zeros.
std::string layout_record(const fuzz::Entry& e) {
  std::string text = e.text;
  if (e.alarm != 0) {
    text += "(A)";
    if (e.alarm > 1) {
      text += static_cast<char>('0' + (e.alarm - 1) / 10);
      text += static_cast<char>('0' + (e.alarm - 1) % 10);
    }
  }
  std::string r(kAppointmentRecordSize, '\0');
  r[APPOINTMENT_YEAR] = static_cast<char>(e.year);
  r[APPOINTMENT_MONTH] = static_cast<char>(e.month + 1);
  r[APPOINTMENT_DAY] = static_cast<char>(e.day + 1);
  r[APPOINTMENT_SLOT] = static_cast<char>(2 * (e.hour - 8) + (e.minute == 0 ? 1 : 2));
  r[APPOINTMENT_TEXT_LENGTH] = static_cast<char>(text.size());
  r.replace(APPOINTMENT_TEXT, text.size(), text);
  return r;
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void check_round_trip(const fuzz::Entry& e) {
  const std::string want = layout_record(e);
  if (want.size() != kAppointmentRecordSize) return;  // a text and mark past 26: not from a read
  fuzz::MemoryPlatform platform;
  TextState texts;
  texts.platform = &platform;
  FileLayer files(platform, texts);
  fuzz::CountingReporter reporter;
  BinaryFile file(files);
  if (!file.open("S.DAT", OPEN_CREATE).ok()) fail("the memory file cannot be made", "");
  std::string record;
  fuzz::append_record(record, e);
  if (!write_sidekick_entry(file, reporter, reinterpret_cast<const std::uint8_t*>(record.data()))
           .ok()) {
    fail("an entry read from a record cannot be written", fuzz::show(e));
  }
  if (!file.close().ok()) fail("the memory file cannot be closed", "");
  const std::string written = platform.files["S.DAT"];
  if (written != want || reporter.warnings != 0) {
    fail("the writer's record is not the layout's",
         fuzz::show(e) + "\n got " + hex(written) + "\nwant " + hex(want));
  }
  std::uint8_t place[kEntryHeadSize + 255];
  std::size_t appended = 0;
  if (!parse_sidekick_record(reporter, span_of(written), place, appended).ok() || appended == 0 ||
      fuzz::entry_at(place) != e || reporter.errors != 0 || reporter.warnings != 0) {
    fail("a written record does not read back as its entry", fuzz::show(e));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  fuzz::CountingReporter reporter;
  for (std::size_t at = 0; at < all.size(); at += kAppointmentRecordSize) {
    const std::string record = all.substr(at, kAppointmentRecordSize);
    std::uint8_t place[kEntryHeadSize + 255];
    std::size_t appended = 12345;
    const int errors = reporter.errors;
    if (!parse_sidekick_record(reporter, span_of(record), place, appended).ok()) {
      fail("a record's parse failed with the counting reporter", hex(record));
    }
    const Expected expected = reference(record);
    if (reporter.errors - errors != expected.errors || reporter.warnings != 0) {
      fail("the reports differ from the layout's", hex(record));
    }
    if ((appended != 0) != expected.entry) {
      fail(expected.entry ? "an accepted record gave no entry" : "a refused record gave an entry",
           hex(record));
    }
    if (!expected.entry) continue;
    const fuzz::Entry got = fuzz::entry_at(place);
    if (appended != kEntryHeadSize + got.text.size() || got != expected.value) {
      fail("the entry differs from the layout's",
           hex(record) + "\n got " + fuzz::show(got) + "\nwant " + fuzz::show(expected.value));
    }
    if (got.year > 99 || got.month > 11 || got.day > 30 || got.hour < 8 || got.hour > 20 ||
        got.alarm > 60 || got.text.empty() || got.text.size() > 26) {
      fail("an entry outside the record's domain", fuzz::show(got));
    }
    check_round_trip(got);
  }
  return 0;
}
