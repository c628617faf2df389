// Export: entry blocks to iCalendar, written as text: nothing here calls
// libical (the zone comes looked up, export_zone.cpp), so a program that
// only exports does not load it.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "entry/calendar.h"
#include "entry/entry.h"
#include "entry/entry_value.h"
#include "formats/ical/content_lines.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/year_shift.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

constexpr const char* kProductId = "-//KESTO//kesto-ical//EN";
constexpr const char* kUidDomain = "kesto.invalid";

// 64-bit FNV-1a over the record's key and text: the same entry, the same
// UID. REQUIRES: the whole record at record.
std::uint64_t fingerprint(const std::uint8_t* record) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (std::size_t i = ENTRY_YEAR; i < ENTRY_YEAR + kKeySize; ++i) mix(record[i]);
  for (std::size_t i = 0; i < record[ENTRY_TEXT_LENGTH]; ++i) mix(record[ENTRY_TEXT + i]);
  return h;
}

// Entries of the same key and text: their UIDs are told apart by a count
// ("-2" for the second such entry exported, and so on). Only fingerprints
// that more than one record of the block has are counted, so an export of
// distinct entries keeps no table of them all.
class SameEntries {
 public:
  explicit SameEntries(std::span<const std::uint8_t> block) {
    std::vector<std::uint64_t> all;
    for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) {
      all.push_back(fingerprint(w.entry()));
    }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
      if (all[i] == all[i - 1] && (shared_.empty() || shared_.back() != all[i])) {
        shared_.push_back(all[i]);
      }
    }
  }
  // The count of an entry of this fingerprint exported now, from 1.
  int next(std::uint64_t h) {
    if (!std::binary_search(shared_.begin(), shared_.end(), h)) return 1;
    return ++counts_[h];
  }

 private:
  std::vector<std::uint64_t> shared_;  // sorted
  std::map<std::uint64_t, int> counts_;
};

// "1987-03-12 09:00 Staff meeting": how an entry is named in a report.
std::string entry_name(const Entry& e, const std::string& utf8_text) {
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d ", full_year(e.year), e.month + 1,
                e.day + 1, e.hour, e.minute);
  return when + utf8_text;
}

// The text in UTF-8; control characters, which an iCalendar text cannot
// hold, become "?".
std::string summary_of(const Entry& e, std::size_t& replaced) {
  std::string text = e.text;
  replaced = 0;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
      ++replaced;
    }
  }
  return cp437_to_utf8(text);
}

// Appends n as `width` decimal digits with leading zeros (what "%0*d"
// writes), without printf's machinery: an export writes six numbers an
// entry. REQUIRES: 0 <= n < 10^width <= 10^8.
void append_digits(std::string& out, int n, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// "19870312T090000": a floating date and time, as libical writes it; the
// entry's fields within the diary's ranges, the year (shifted) 1816-2195.
void append_date_time(std::string& out, int year, const Entry& e) {
  append_digits(out, year, 4);
  append_digits(out, e.month + 1, 2);
  append_digits(out, e.day + 1, 2);
  out += 'T';
  append_digits(out, e.hour, 2);
  append_digits(out, e.minute, 2);
  out += "00";
}

// "0123456789abcdef@kesto.invalid", "...-2@kesto.invalid" for the second
// entry of the same fingerprint: the fingerprint in 16 hex digits.
std::string uid_of(std::uint64_t h, int n) {
  std::string uid(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) uid[i] = "0123456789abcdef"[h & 15];
  if (n != 1) uid += "-" + std::to_string(n);
  uid += '@';
  uid += kUidDomain;
  return uid;
}

// Writes one entry's VEVENT, and its VALARM for an alarm (1: at the start,
// n + 1: n minutes before it).
void write_event(std::string& out, const Entry& e, int alarm, const std::string& summary,
                 const std::string& uid, const std::string& stamp, const ExportZone& zone,
                 int shift_years) {
  std::string line;
  const auto put = [&out, &line] {
    append_content_line(out, line);
    line.clear();
  };
  out += "BEGIN:VEVENT\r\n";
  line = "UID:";
  append_text_value(line, uid);
  put();
  line = "DTSTAMP:" + stamp;
  put();
  line = zone.tzid.empty() ? "DTSTART:" : "DTSTART;TZID=" + zone.tzid + ":";
  append_date_time(line, full_year(e.year) + shift_years, e);
  if (zone.utc) line += 'Z';
  put();
  out += "DURATION:PT30M\r\n";
  line = "SUMMARY:";
  append_text_value(line, summary);
  put();
  if (alarm != 0) {
    out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
    out += alarm == 1 ? std::string("TRIGGER:PT0S\r\n")
                      : "TRIGGER:-PT" + std::to_string(alarm - 1) + "M\r\n";
    line = "DESCRIPTION:";
    append_text_value(line, summary);
    put();
    out += "END:VALARM\r\n";
  }
  out += "END:VEVENT\r\n";
}

}  // namespace

bool export_stamp(std::int64_t& stamp, std::string& error) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) {
    stamp = static_cast<std::int64_t>(std::time(nullptr));
    return true;
  }
  const char* end = epoch + std::strlen(epoch);
  const auto [p, ec] = std::from_chars(epoch, end, stamp);
  if (ec != std::errc() || p != end || p == epoch) {
    error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: \"") + epoch + "\"";
    return false;
  }
  return true;
}

namespace {

// Where an export's text goes: kept whole in the result, or handed to a
// sink in pieces (the buffer emptied each time).
class ExportOutput {
 public:
  ExportOutput(std::string& buffer, CalendarSink* sink) : buffer_(buffer), sink_(sink) {}
  std::string& text() { return buffer_; }
  // Hands the buffer to the sink once it holds a piece (at the end: whatever
  // it holds); false when the sink refused it.
  bool pass(bool at_end) {
    if (sink_ == nullptr || (!at_end && buffer_.size() < kExportPiece)) return true;
    const bool written = sink_->write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  std::string& buffer_;
  CalendarSink* sink_;
};

// The VEVENT of one entry, or its report when it cannot be exported (or is
// exported with a change). false when it is left out.
bool export_entry(const std::uint8_t* record, const ExportOptions& options, const ExportZone& zone,
                  const std::string& stamp, SameEntries& same, std::string& out,
                  std::vector<Report>& reports) {
  const Entry e = entry_of(record);
  std::size_t replaced = 0;
  const std::string summary = summary_of(e, replaced);
  const auto report = [&](std::string reason) {
    reports.push_back({entry_name(e, summary), std::move(reason)});
  };
  if (!valid_date(e.year, e.month, e.day) || e.hour > 23 || e.minute > 59) {
    report("date or time outside the diary's range; left out");
    return false;
  }
  if (!has_twin(1900 + e.year, options.shift_years)) {
    report("the year " + std::to_string(1900 + e.year) + " has no twin " +
           std::to_string(options.shift_years) +
           " years away within 1901-2099 (there 1900 and 2100 are no leap years); left out");
    return false;
  }
  if (replaced != 0) report(std::to_string(replaced) + " control character(s) written as \"?\"");
  int alarm = e.alarm;
  if (alarm > 60) {
    report("alarm value " + std::to_string(alarm) +
           " is more than 59 minutes early; alarm left out");
    alarm = 0;
  }
  const std::uint64_t h = fingerprint(record);
  write_event(out, e, alarm, summary, uid_of(h, same.next(h)), stamp, zone, options.shift_years);
  return true;
}

// The export into out: the calendar's head, each entry's VEVENT (one
// record read at a time), its end.
ExportResult export_to(std::span<const std::uint8_t> block, const ExportOptions& options,
                       const ExportZone& zone, ExportOutput out) {
  ExportResult result;
  if (const std::string why = year_shift_refusal(options.shift_years); !why.empty()) {
    result.error = why;
    return result;
  }
  if (!zone.error.empty()) {
    result.error = zone.error;
    return result;
  }
  std::string& text = out.text();
  text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  std::string line = "PRODID:";
  append_text_value(line, kProductId);
  append_content_line(text, line);
  text += "CALSCALE:GREGORIAN\r\n";
  text += zone.vtimezone;
  const std::string stamp = utc_date_time(options.stamp);

  SameEntries same(block);
  for (BlockWalker w(block.data(), block.size()); !w.at_end(); w.next()) {
    if (export_entry(w.entry(), options, zone, stamp, same, text, result.reports)) {
      ++result.events;
    }
    if (!out.pass(false)) {
      result.stopped = true;
      return result;
    }
  }
  text += "END:VCALENDAR\r\n";
  result.stopped = !out.pass(true);
  return result;
}

}  // namespace

ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options,
                             const ExportZone& zone) {
  std::string calendar;
  ExportResult result = export_to(block, options, zone, ExportOutput(calendar, nullptr));
  result.calendar = std::move(calendar);
  return result;
}

ExportResult export_calendar(std::span<const std::uint8_t> block, const ExportOptions& options,
                             const ExportZone& zone, CalendarSink& sink) {
  std::string piece;
  piece.reserve(kExportPiece + kExportPiece / 8);
  return export_to(block, options, zone, ExportOutput(piece, &sink));
}

}  // namespace kesto::ical
