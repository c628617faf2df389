#include "formats/sidekick/sidekick_file.h"

#include <algorithm>
#include <cstring>

#include "entry/entry.h"
#include "texts/texts.h"

namespace kesto {

namespace {

constexpr int kLastSlotHour = kFirstSlotHour + (kSlotCount - 1) / 2;  // 20: slots 25 and 26
constexpr int kLastMonth = 12;
constexpr int kLastDay = 31;

// Characters of the alarm mark that append_alarm_mark writes for this alarm.
std::size_t mark_length(std::uint8_t alarm) {
  if (alarm == 0) return 0;
  return alarm == 1 ? 3 : 5;
}

// The half-hour slot of a time inside Sidekick's hours: every minute past the
// full hour belongs to the half hour, so nothing between hh:01 and hh:59 is
// moved to the next hour.
std::uint8_t slot_of(int hour, int minute) {
  const int first_of_hour = 2 * (hour - kFirstSlotHour) + 1;
  return static_cast<std::uint8_t>(minute == 0 ? first_of_hour : first_of_hour + 1);
}

// The entry's text: the input a warning shows.
std::span<const std::uint8_t> entry_text(const std::uint8_t* entry) {
  return {entry + ENTRY_TEXT, entry[ENTRY_TEXT_LENGTH]};
}

// Assembles the appointment record of the entry at record; returns the mark's
// length. A text that does not fit with its mark keeps its start, and the mark
// overwrites its end, so an alarm is never lost.
std::size_t build_record(const std::uint8_t* entry, std::uint8_t* record) {
  std::memset(record, 0, kAppointmentRecordSize);
  record[APPOINTMENT_YEAR] = entry[ENTRY_YEAR];
  record[APPOINTMENT_MONTH] = static_cast<std::uint8_t>(entry[ENTRY_MONTH] + 1);
  record[APPOINTMENT_DAY] = static_cast<std::uint8_t>(entry[ENTRY_DAY] + 1);
  record[APPOINTMENT_SLOT] = slot_of(entry[ENTRY_HOUR], entry[ENTRY_MINUTE]);

  const std::uint8_t alarm = entry[ENTRY_ALARM];
  std::size_t kept = std::min<std::size_t>(entry[ENTRY_TEXT_LENGTH], kAppointmentTextSize);
  // Without an alarm nothing follows the text in the field, so a cut must
  // not end in what the reader would take as a mark.
  if (kept < entry[ENTRY_TEXT_LENGTH] && alarm == 0) {
    kept = static_cast<std::size_t>(trim_cut_alarm_marks({entry + ENTRY_TEXT, kept}));
  }
  std::memcpy(record + APPOINTMENT_TEXT, entry + ENTRY_TEXT, kept);
  const std::size_t mark = mark_length(alarm);
  const std::size_t mark_at = std::min(kept, kAppointmentTextSize - mark);
  append_alarm_mark(entry, record + APPOINTMENT_TEXT + mark_at, alarm - 1);
  record[APPOINTMENT_TEXT_LENGTH] = static_cast<std::uint8_t>(mark_at + mark);
  return mark;
}

enum class Verdict { accept, skip, invalid_date, invalid_time };

// The record's bytes are unsigned: a month or day of 0 and any byte of 128 or
// more would give fields outside the entry record's ranges, so they are
// rejected like any other value too large.
Verdict check_record(const std::uint8_t* record) {
  if (record[APPOINTMENT_TEXT_LENGTH] == 0) return Verdict::skip;
  const int month = record[APPOINTMENT_MONTH];
  if (month == 0 || month > kLastMonth) return Verdict::invalid_date;
  const int day = record[APPOINTMENT_DAY];
  if (day == 0 || day > kLastDay) return Verdict::invalid_date;
  const int slot = record[APPOINTMENT_SLOT];
  if (slot > kSlotCount) return Verdict::invalid_time;
  if (slot == 0) return Verdict::skip;
  return Verdict::accept;
}

}  // namespace

Status write_sidekick_entry(BinaryFile& file, Reporter& reporter, const std::uint8_t* entry) {
  const int hour = entry[ENTRY_HOUR];
  if (hour < kFirstSlotHour || hour > kLastSlotHour) {
    return reporter.report_warning(MSG_OUTSIDE_SIDEKICK, entry_text(entry));
  }

  std::uint8_t record[kAppointmentRecordSize];
  const std::size_t mark = build_record(entry, record);
  if (Status s = file.write(record, kAppointmentRecordSize); !s.ok()) return s;

  if (entry[ENTRY_TEXT_LENGTH] + mark > kAppointmentTextSize) {
    return reporter.report_warning(MSG_TEXT_TRUNCATED, entry_text(entry));
  }
  return Status{};
}

Status parse_sidekick_record(Reporter& reporter, std::span<const std::uint8_t> bytes,
                             std::uint8_t* place, std::size_t& appended) {
  appended = 0;
  // A short last read of a file whose length is not a multiple of 31 holds
  // no whole record, so no entry can be made of it. There is no message for
  // a damaged file, and an error would fail the whole request for a
  // fragment, so it is left out without a report.
  if (bytes.size() < kAppointmentRecordSize) return Status{};

  const std::uint8_t* record = bytes.data();
  switch (check_record(record)) {
    case Verdict::skip:
      return Status{};
    case Verdict::invalid_date:
      return reporter.report_error(MSG_INVALID_DATE, bytes);
    case Verdict::invalid_time:
      return reporter.report_error(MSG_INVALID_TIME, bytes);
    case Verdict::accept:
      break;
  }

  // A length past the field would take bytes that belong to no record.
  const std::size_t stored =
      std::min<std::size_t>(record[APPOINTMENT_TEXT_LENGTH], kAppointmentTextSize);
  const std::uint8_t* text = record + APPOINTMENT_TEXT;
  const AlarmMark mark = extract_alarm_mark({text, stored});
  if (mark.too_early) return reporter.report_error(MSG_ALARM_TOO_EARLY, bytes);
  const int kept = mark.text_length;

  const int slot = record[APPOINTMENT_SLOT] - 1;
  place[ENTRY_YEAR] = static_cast<std::uint8_t>(record[APPOINTMENT_YEAR] % 100);
  place[ENTRY_MONTH] = static_cast<std::uint8_t>(record[APPOINTMENT_MONTH] - 1);
  place[ENTRY_DAY] = static_cast<std::uint8_t>(record[APPOINTMENT_DAY] - 1);
  place[ENTRY_HOUR] = static_cast<std::uint8_t>(kFirstSlotHour + slot / 2);
  place[ENTRY_MINUTE] = static_cast<std::uint8_t>(30 * (slot % 2));
  place[ENTRY_ALARM] = mark.alarm;
  if (kept == 0) {
    place[ENTRY_TEXT_LENGTH] = 1;
    place[ENTRY_TEXT] = ' ';
  } else {
    place[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(kept);
    std::memcpy(place + ENTRY_TEXT, text, static_cast<std::size_t>(kept));
  }
  appended = place[ENTRY_TEXT_LENGTH] + kEntryHeadSize;
  return Status{};
}

}  // namespace kesto
