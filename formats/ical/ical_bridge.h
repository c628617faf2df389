// The bridge between entry blocks (the diary as it travels over the link)
// and iCalendar (RFC 5545), on libical. Calendars are read by libical's
// parser and written in the form libical writes (content_lines.h): lines end
// in CR LF and are folded as the RFC says.
//
// Export: one VEVENT per entry, DTSTART in floating local time (or with the
// TZID of a zone and its VTIMEZONE), DURATION 30 minutes, SUMMARY the text
// in UTF-8, a VALARM for an alarm (alarm 1: TRIGGER:PT0S, alarm n + 1:
// TRIGGER:-PTnM), and a UID made from the entry's key and text alone, so the
// same entry has the same UID on every export.
//
// Import: events dated 1900-1999 become entries in local time, on the half
// hour that holds their start; all-day events at 00:00; recurrences expanded
// within 1900-1999; SUMMARY cut to 64 bytes; one alarm 0..59 minutes early.
// Events that land in the same half hour are combined by the merge's
// same-time rule. Every event not kept whole is reported by name and reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry_value.h"

namespace kesto::ical {

// Blocks are entry blocks as bytes (BlockBytes, entry/entry_value.h), of at
// most kMaxBuiltBlockSize bytes, the largest the server sends the handheld.

// The largest calendar that import reads: far more than the events of one
// diary need, and a bound on the memory that parsing takes.
inline constexpr std::size_t kMaxCalendarSize = 8u << 20;
// Recurrence instances expanded for one event, and for a whole calendar.
inline constexpr std::size_t kMaxInstancesPerEvent = 100000;
inline constexpr std::size_t kMaxInstances = 1000000;
// The work that expanding recurrence rules may take: libical's iterator
// steps once per unit of the rule's frequency (a second of FREQ=SECONDLY)
// whether the step gives an occurrence or not, so a rule is expanded only
// over as many steps as it may take, counted from its span: one event's
// rules, and the rules of the whole calendar with its time zones.
inline constexpr std::size_t kMaxStepsPerEvent = 200000;
inline constexpr std::size_t kMaxSteps = 600000;
// What one VTIMEZONE may cost: libical expands every observance of a zone
// from its DTSTART up to 2035 into a table of offset changes the first time
// a time in the zone is converted. A zone past these bounds is not used.
inline constexpr std::size_t kMaxZoneObservances = 1000;  // STANDARD and DAYLIGHT
inline constexpr std::size_t kMaxZoneChanges = 10000;     // offset changes up to 2035
inline constexpr std::size_t kMaxZoneSteps = 20000;       // steps of its observances' rules

// An event (or entry) that was not kept whole: its name (SUMMARY, else UID)
// and why. A report about the calendar itself (a line mended or left out)
// has no name.
struct Report {
  std::string event;
  std::string reason;
  std::size_t index = 0;  // import: the event's number in the calendar, from 1; 0 for none
};

// A report as the programs print it: "NAME": reason, or the reason alone.
std::string report_line(const Report& report);

struct ExportOptions {
  std::string zone;        // empty: floating local time; else a zone name (Europe/Berlin)
  std::int64_t stamp = 0;  // DTSTAMP, seconds since 1970-01-01 UTC
  // The calendar's year is the diary's + this (a shift of year_shift.h); an
  // entry whose year has no twin is reported and left out.
  int shift_years = 0;
};

// The DTSTAMP of an export: SOURCE_DATE_EPOCH (seconds) when it is set, so
// that an export can be reproduced, else the clock. false with error set
// when SOURCE_DATE_EPOCH is no whole number.
bool export_stamp(std::int64_t& stamp, std::string& error);

struct ExportResult {
  std::string error;       // not empty: nothing was exported (an unknown zone)
  std::string calendar;    // the iCalendar text; empty when it went to a sink
  std::size_t events = 0;  // VEVENTs written
  std::vector<Report> reports;
  bool stopped = false;  // the sink refused a piece: what it took is not the whole calendar
};

// Takes the calendar of a streamed export piece by piece, in order.
class CalendarSink {
 public:
  // false: the piece cannot be written; the export stops there.
  virtual bool write(std::string_view piece) = 0;

 protected:
  ~CalendarSink() = default;
};

// The size past which a streamed export hands its text to the sink.
inline constexpr std::size_t kExportPiece = 32768;

// How an export writes its times: floating, in UTC (with a Z), or with the
// TZID of a zone whose VTIMEZONE the calendar holds.
struct ExportZone {
  std::string error;      // not empty: the zone cannot be written
  std::string tzid;       // the TZID parameter's value; empty for floating or UTC times
  std::string vtimezone;  // its VTIMEZONE, as libical writes it
  bool utc = false;
};

// The zone of a name from libical's built-in zones: floating times for "",
// an error for a name it does not know.
ExportZone export_zone(const std::string& name);

// The export with options.zone looked up by export_zone.
ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options);

// The export in a zone looked up before (options.zone is not read). It
// calls nothing of libical: a program that only exports need not load it.
ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options,
                             const ExportZone& zone);

// The same export written to sink as it is made, in pieces of at least
// kExportPiece bytes but the last, so that the calendar is never held
// whole: the same bytes, ExportResult::calendar empty. An error (as above)
// comes before anything is written.
ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options,
                             const ExportZone& zone, CalendarSink& sink);

struct ImportOptions {
  std::string zone;  // the local time zone; empty: the process's own (TZ)
  // The diary's year is the calendar's - this (a shift of year_shift.h),
  // taken once a time is in local time by its zone's rules of the calendar's
  // own year; an occurrence whose year has no twin is reported, not moved.
  int shift_years = 0;
  bool occurrences = false;  // fill ImportResult::occurrences
};

// One occurrence that import put into the block, as its event gave it
// (before the same-time rule joined it with others).
struct Occurrence {
  std::size_t event = 0;   // the event's number in the calendar, from 1
  bool recurring = false;  // of an event with RRULE or RDATE, or with RECURRENCE-ID
  // What follows the name of an EXDATE that names the occurrence's start:
  // ";VALUE=DATE:20260312", ":20260312T090000" (floating), ":20260312T080000Z".
  std::string start;
  std::vector<std::uint8_t> record;  // its entry record
};

// What became of one event's occurrences.
struct EventOutcome {
  std::size_t taken = 0;     // occurrences put into the block (combined ones too)
  std::size_t excluded = 0;  // occurrences that its EXDATEs or EXRULEs, or overrides, took out
};

struct ImportResult {
  std::string error;        // not empty: the calendar cannot be read; no block
  BlockBytes block;         // in the key order
  std::size_t events = 0;   // VEVENTs read
  std::size_t entries = 0;  // entries in block
  std::size_t moved = 0;    // occurrences moved onto their half hour
  std::vector<Report> reports;
  // Per event, in calendar order: an event of which nothing was taken and
  // nothing excluded has a report of its own.
  std::vector<EventOutcome> outcomes;
  std::vector<Occurrence> occurrences;  // with ImportOptions::occurrences, in calendar order
};

// Reads the calendar one component at a time and imports each event as it
// is read, so that the calendar is never held whole; a calendar whose events
// must be seen together (an event with RECURRENCE-ID, which takes an
// occurrence out of another, or a VTIMEZONE after an event) is imported by
// import_whole_calendar. Both give the same result.
ImportResult import_calendar(std::string_view text, const ImportOptions& options);

// The import over the calendar read whole into libical's trees at once.
ImportResult import_whole_calendar(std::string_view text, const ImportOptions& options);

struct MergeResult {
  std::string error;  // not empty: the result would exceed kMaxBuiltBlockSize
  BlockBytes block;
  std::size_t added = 0;    // entries of incoming at times that diary did not have
  std::size_t changed = 0;  // entries of diary whose text or alarm the combination changed
  std::vector<Report> reports;
};

// The merge of the server's MERGE (entry/merge.h) of a sorted diary (A, the
// PC's side) and sorted incoming entries (B, the handheld's side): entries
// at the same time are combined by the same-time rule, so merging the same
// entries twice adds nothing. A join that was cut is reported by the name
// of B's text.
MergeResult merge_into(std::span<const std::uint8_t> diary, std::span<const std::uint8_t> incoming);

}  // namespace kesto::ical
