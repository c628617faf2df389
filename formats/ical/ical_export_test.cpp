/*
 * Checks the calendars export_calendar writes from blocks of diary entries. Tests build a block
 * with the fixture's helpers, export it, then search the text for expected lines, parse it back
 * with libical, or compare it with what libical's own writer makes of the same entries. Exact
 * lines pin down the format, parsing back shows that a reader recovers the values, and the
 * comparison covers escaping and folding over thousands of texts. The last test streams a large
 * export through a sink and holds the joined pieces against the calendar returned whole.
 */
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <set>
#include <string>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/ical_fixture.h"
#include "platform/cp437.h"

namespace kesto::ical {
namespace {

using testing::block_of;
using testing::entry;

// Owns the component tree libical parses from a text. The pointers events() returns belong to that
// tree, so they must not outlive the Parsed or be freed by a test.
struct Parsed {
  explicit Parsed(const std::string& text) : root(icalparser_parse_string(text.c_str())) {}
  ~Parsed() {
    // A text that gives no component leaves root null, and then there is nothing to free.
    if (root != nullptr) icalcomponent_free(root);
  }
  // A copy would hold the same root, and the second destructor would free the tree again.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  std::vector<icalcomponent*> events() const {
    std::vector<icalcomponent*> v;
    // libical keeps the position of this first/next walk inside root itself, so two such walks of
    // one tree cannot be interleaved. Collecting the pointers first lets tests count and index
    // them.
    for (icalcomponent* e = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
      v.push_back(e);
    }
    return v;
  }
  icalcomponent* root;
};

// For exports expected to succeed. The check is an EXPECT because gtest's ASSERT macros return
// without a value and cannot stand in a function that returns a string; after a failure the caller
// still gets whatever calendar there is.
std::string exported(const BlockBytes& block, ExportOptions options = {}) {
  const ExportResult r = export_calendar(block, options);
  EXPECT_EQ(r.error, "");
  return r.calendar;
}

// The unfolded content lines of a calendar.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    // Without a closing CR LF, end is npos and the count becomes huge; substr cuts it down to the
    // rest of the text.
    const std::string line = text.substr(at, end - at);
    // A leading space marks a continuation: "SUMMARY:ab", CR LF, " cd" becomes "SUMMARY:abcd". The
    // test for an empty list keeps lines.back() valid should the text itself start with a space.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

TEST(IcalExport, WritesOneEventPerEntryWithFloatingStartDurationAndSummary) {
  const BlockBytes block = block_of(
      {entry(1987, 3, 12, 9, 0, "Staff meeting"), entry(1987, 3, 13, 10, 30, "Call the bank")});
  // The second option is DTSTAMP's time in seconds since 1970: 542505600 is 6279 whole days,
  // midnight UTC on 1987-03-12. The empty zone name gives floating times.
  const ExportResult r = export_calendar(block, {"", 542505600});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.events, 2u);
  EXPECT_TRUE(r.reports.empty());
  const std::vector<std::string> lines = lines_of(r.calendar);
  // Copies from the first BEGIN:VEVENT to the calendar's end, so index 0 is that line, 1 the UID
  // and 2 the DTSTAMP. With no event the copy is empty, and the size check below stops the test
  // before anything is indexed.
  const std::vector<std::string> first_event(std::find(lines.begin(), lines.end(), "BEGIN:VEVENT"),
                                             lines.end());
  ASSERT_GE(first_event.size(), 7u);
  EXPECT_EQ(first_event[2], "DTSTAMP:19870312T000000Z");
  EXPECT_EQ(first_event[3], "DTSTART:19870312T090000");
  EXPECT_EQ(first_event[4], "DURATION:PT30M");
  EXPECT_EQ(first_event[5], "SUMMARY:Staff meeting");
  // END:VEVENT straight after the summary also shows that an entry without an alarm gets no
  // VALARM.
  EXPECT_EQ(first_event[6], "END:VEVENT");
  // The CR LF in the pattern matters: it fails if a "Z" follows the time.
  EXPECT_NE(r.calendar.find("DTSTART:19870313T103000\r\n"), std::string::npos);
}

// A stored alarm is one more than its minutes of warning, which leaves 0 free for "no alarm": 1
// rings at the start, 16 gives -PT15M and 60 gives -PT59M.
TEST(IcalExport, WritesEveryAlarmValueAsATriggerRelativeToTheStart) {
  for (int alarm = 0; alarm <= 60; ++alarm) {
    const std::string text = exported(block_of({entry(1990, 1, 1, 8, 0, "Alarm", alarm)}));
    const std::string trigger = alarm == 0   ? ""
                                : alarm == 1 ? "TRIGGER:PT0S\r\n"
                                             : "TRIGGER:-PT" + std::to_string(alarm - 1) + "M\r\n";
    // Alarm 0 is tested by the absence of a VALARM, since a search for its empty trigger would
    // succeed in whatever text was written.
    if (alarm == 0) {
      EXPECT_EQ(text.find("VALARM"), std::string::npos);
    } else {
      EXPECT_NE(text.find(trigger), std::string::npos) << "alarm " << alarm;
      EXPECT_NE(text.find("ACTION:DISPLAY\r\n"), std::string::npos);
      EXPECT_NE(text.find("DESCRIPTION:Alarm\r\n"), std::string::npos);
    }
  }
}

TEST(IcalExport, ConvertsTheTextFromCodePage437ToUtf8) {
  const struct {
    // Some literals below are split in two because a hex escape takes in each hex digit that
    // follows it: "\xE1e" would be read as one character.
    const char* cp437;
    const char* summary;
  } cases[] = {
      {"M\x84rz", "März"},
      {"Caf\x82", "Café"},
      {"Stra\xE1"
       "e",
       "Straße"},
      {"\x9C"
       "5",
       "£5"},
      {"Lunch, 1; 2\\3", "Lunch\\, 1\\; 2\\\\3"},  // escaped as TEXT values are
  };
  for (const auto& c : cases) {
    const std::string text = exported(block_of({entry(1990, 1, 1, 8, 0, c.cp437)}));
    EXPECT_NE(text.find(std::string("SUMMARY:") + c.summary + "\r\n"), std::string::npos)
        << c.summary;
  }
}

// b differs from a only in its minute and c only in its text, so three distinct UIDs show that
// both key and text enter the fingerprint.
TEST(IcalExport, GivesTheSameEntryTheSameUidOnEveryExport) {
  const Entry a = entry(1987, 3, 12, 9, 0, "Staff meeting");
  const Entry b = entry(1987, 3, 12, 9, 30, "Staff meeting");
  const Entry c = entry(1987, 3, 12, 9, 0, "Staff meeting!");
  auto uids = [](const std::string& text) {
    std::vector<std::string> v;
    for (const std::string& line : lines_of(text)) {
      // rfind with position 0 matches only at the start of the line; substr(4) then drops "UID:".
      if (line.rfind("UID:", 0) == 0) v.push_back(line.substr(4));
    }
    return v;
  };
  const auto one = uids(exported(block_of({a, b, c}), {"", 0}));
  const auto two = uids(exported(block_of({c, a}), {"", 999999999}));  // other order, stamp
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(two.size(), 2u);
  // a stands first in one export and last in the other, hence the crossed indices. Neither its
  // place nor the stamp may change its UID.
  EXPECT_EQ(one[0], two[1]);
  EXPECT_EQ(one[2], two[0]);
  EXPECT_EQ(std::set<std::string>(one.begin(), one.end()).size(), 3u);
  EXPECT_NE(one[0].find("@kesto.invalid"), std::string::npos);
  // Two entries alike in key and text still get two UIDs, the same each time.
  const auto twins = uids(exported(block_of({a, a})));
  ASSERT_EQ(twins.size(), 2u);
  // The first of two alike keeps the plain UID without a count, so adding a duplicate behind an
  // entry leaves that entry's UID as it was.
  EXPECT_EQ(twins[0], one[0]);
  EXPECT_NE(twins[1], twins[0]);
  EXPECT_EQ(uids(exported(block_of({a, a}))), twins);
  // The second and third alike are counted wherever they stand in the block.
  const std::string hex = one[0].substr(0, one[0].find('@'));
  EXPECT_EQ(twins[1], hex + "-2@kesto.invalid");
  // The three copies of a stand at 0, 2 and 4 and are numbered 1, 2 and 3 in block order; b and c
  // between them neither take nor advance a count.
  const auto apart = uids(exported(block_of({a, b, a, c, a})));
  ASSERT_EQ(apart.size(), 5u);
  EXPECT_EQ(apart[0], one[0]);
  EXPECT_EQ(apart[1], one[1]);
  EXPECT_EQ(apart[2], twins[1]);
  EXPECT_EQ(apart[3], one[2]);
  EXPECT_EQ(apart[4], hex + "-3@kesto.invalid");
}

TEST(IcalExport, WritesCrLfLinesFoldedWithinSeventyFiveOctets) {
  // 128 bytes of UTF-8; and 73 (nine two-byte letters, 55 ASCII), the piece
  // after the fold that libical's writer folds between its CR and LF.
  const std::string long_texts[] = {std::string(64, '\x82'),
                                    std::string(9, '\x82') + std::string(55, 'a')};
  for (const std::string& long_text : long_texts) {
    // The alarm makes the text appear twice, in SUMMARY and in DESCRIPTION, whose prefixes of 8
    // and 12 octets put the folds at different places in it.
    const std::string text = exported(block_of({entry(1999, 12, 31, 23, 30, long_text, 60)}));
    std::size_t at = 0;
    int folded = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
      // The limit leaves out the CR LF but counts the space that opens a continuation line.
      EXPECT_LE(end - at, 75u);
      // The line ends at the first CR LF pair, so what this can still find is a lone CR or LF
      // inside it.
      EXPECT_EQ(text.substr(at, end - at).find_first_of("\r\n"), std::string::npos) << text;
      if (text[at] == ' ') ++folded;
      at = end + 2;
    }
    EXPECT_GE(folded, 1);
    Parsed parsed(text);
    ASSERT_EQ(parsed.events().size(), 1u);
    std::string summary;
    for (const char c : long_text) summary += c == '\x82' ? "é" : std::string(1, c);
    // libical unfolds while parsing, so an octet lost or added at a fold would show here.
    EXPECT_EQ(icalcomponent_get_summary(parsed.events()[0]), summary);
  }
}

// The calendar as libical's own writer writes it from its component tree.
std::string written_by_libical(const BlockBytes& block, const ExportOptions& options) {
  icalcomponent* calendar = icalcomponent_new_vcalendar();
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_prodid("-//KESTO//kesto-ical//EN"));
  icalcomponent_add_property(calendar, icalproperty_new_calscale("GREGORIAN"));
  icaltimezone* zone =
      options.zone.empty() ? nullptr : icaltimezone_get_builtin_timezone(options.zone.c_str());
  const bool utc = zone == icaltimezone_get_utc_timezone();
  if (zone != nullptr && !utc) {
    // The zone's component belongs to libical's built-in zone. The calendar frees what is added to
    // it, so it is given a clone.
    icalcomponent_add_component(calendar,
                                icalcomponent_new_clone(icaltimezone_get_component(zone)));
  }
  const icaltimetype stamp = icaltime_from_timet_with_zone(static_cast<time_t>(options.stamp), 0,
                                                           icaltimezone_get_utc_timezone());
  // The UIDs come from the export under test, so the comparison does not cover how they are
  // chosen. They are matched to entries by position, which requires that the export leaves no
  // entry of the block out.
  const Parsed ours(export_calendar(block, options).calendar);  // its UIDs
  std::size_t n = 0;
  for (const Entry& e : read_entries(block)) {
    std::string summary = cp437_to_utf8(e.text);
    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_add_property(event,
                               icalproperty_new_uid(icalcomponent_get_uid(ours.events()[n++])));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
    // A null time has no zone, which libical writes as a floating time; the zone is set below only
    // for UTC, to get the "Z".
    icaltimetype start = icaltime_null_time();
    // Entry counts years from 1900 and months and days from 0, libical the way a calendar does:
    // 87, 2, 11 becomes 1987, 3, 12.
    start.year = 1900 + e.year + options.shift_years;
    start.month = e.month + 1;
    start.day = e.day + 1;
    start.hour = e.hour;
    start.minute = e.minute;
    if (utc) start.zone = zone;
    icalproperty* dtstart = icalproperty_new_dtstart(start);
    if (zone != nullptr && !utc) {
      icalproperty_add_parameter(dtstart, icalparameter_new_tzid(icaltimezone_get_tzid(zone)));
    }
    icalcomponent_add_property(event, dtstart);
    icalcomponent_add_property(event, icalproperty_new_duration(icaldurationtype_from_int(1800)));
    icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
    if (e.alarm != 0) {
      icalcomponent* valarm = icalcomponent_new_valarm();
      icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
      icaltriggertype trigger{};
      // A trigger holds either a time or a duration; the null time makes libical write the
      // duration.
      trigger.time = icaltime_null_time();
      // In seconds: alarm 16 gives -(16 - 1) * 60 = -900, written -PT15M, and alarm 1 gives 0,
      // written PT0S.
      trigger.duration = icaldurationtype_from_int(-(e.alarm - 1) * 60);
      icalcomponent_add_property(valarm, icalproperty_new_trigger(trigger));
      icalcomponent_add_property(valarm, icalproperty_new_description(summary.c_str()));
      icalcomponent_add_component(event, valarm);
    }
    icalcomponent_add_component(calendar, event);
  }
  char* text = icalcomponent_as_ical_string_r(calendar);
  std::string written = text;
  // The _r call hands its buffer to the caller, so it is freed here once copied. Freeing the
  // calendar then frees the properties and components added to it.
  icalmemory_free_buffer(text);
  icalcomponent_free(calendar);
  return written;
}

TEST(IcalExport, WritesWhatLibicalsWriterWrites) {
  // Texts of every length in letters of one, two and three bytes of UTF-8,
  // with the characters where a fold may fall (a space, ";", ":") and those
  // that are escaped ("\", ";", ",") at every place.
  std::vector<Entry> entries;
  // Each is a single byte in the diary's text, so the entry's length limit is the same for the
  // three while the UTF-8 lengths differ, and folds meet characters at different offsets.
  const std::string letters[] = {"a", "\x82", "\xC4"};  // a, é, ─ (U+2500)
  for (std::size_t length = 1; length <= kMaxEntryText; ++length) {
    for (const std::string& letter : letters) {
      std::string text;
      while (text.size() < length) text += letter;
      // The remainder keeps the alarm within 0 to 60, the values exported unchanged.
      entries.push_back(entry(1990, 1, 1, 8, 0, text, static_cast<int>(length % 61)));
      for (const char mark : {' ', ';', ':', ',', '\\'}) {
        std::string marked = text;
        // Moves the mark with the length and always inside the text: index 0 for length 1, 19 for
        // length 30.
        marked[length - 1 - length / 3] = mark;
        entries.push_back(entry(1991, 2, 3, 9, 30, marked, 1));
      }
    }
    std::string mixed(kMaxEntryText, 'a');  // a two-byte prefix of every length
    std::fill_n(mixed.begin(), length, '\x82');
    entries.push_back(entry(1992, 3, 4, 10, 0, mixed, 2));
  }
  const std::size_t per_block = 300;
  for (std::size_t first = 0; first < entries.size(); first += per_block) {
    BlockBytes block;
    for (std::size_t i = first; i < std::min(entries.size(), first + per_block); ++i) {
      const std::vector<std::uint8_t> r = record_of(entries[i]);
      block.insert(block.end(), r.begin(), r.end());
    }
    block.push_back(kEndMarker);
    // The three options cover the three forms of DTSTART: floating, UTC with "Z", and with a TZID,
    // the last shifted by 28 years. The stamp -1 is the second before 1970.
    for (const ExportOptions& options :
         {ExportOptions{"", 0}, ExportOptions{"UTC", 1234567890},
          ExportOptions{"America/Argentina/ComodRivadavia", -1, 28}}) {
      std::string libical = written_by_libical(block, options);
      // Where libical folds between the CR and the LF of a line's end, the
      // line is written whole.
      for (std::size_t at; (at = libical.find("\r\r\n \n")) != std::string::npos;) {
        // The five characters are the line's CR, the fold (CR, LF, space) and the line's LF.
        libical.replace(at, 5, "\r\n");
      }
      const std::string ours = export_calendar(block, options).calendar;
      // The form with both ends stops at the shorter text, so calendars of different lengths are
      // compared without reading past either.
      const auto differs = std::mismatch(ours.begin(), ours.end(), libical.begin(), libical.end());
      const std::size_t at = static_cast<std::size_t>(differs.first - ours.begin());
      // Compares a window from 200 bytes before the first difference, to keep a failure readable.
      // For equal texts it is their tail; if one text is the start of the other, the window still
      // differs, because it reaches past the shorter one's end.
      EXPECT_EQ(ours.substr(at < 200 ? 0 : at - 200, 300),
                libical.substr(at < 200 ? 0 : at - 200, 300))
          << options.zone << ", at byte " << at;
    }
  }
}

TEST(IcalExport, WithAZoneWritesTzidAndItsVtimezone) {
  const std::string text =
      exported(block_of({entry(1987, 7, 1, 14, 0, "Summer")}), {"Europe/Berlin", 0});
  EXPECT_NE(text.find("BEGIN:VTIMEZONE\r\n"), std::string::npos);
  Parsed parsed(text);
  ASSERT_EQ(parsed.events().size(), 1u);
  const icaltimetype start = icalcomponent_get_dtstart(parsed.events()[0]);
  ASSERT_NE(start.zone, nullptr);
  // Searched for, not compared whole, because libical puts a prefix of its own before the zone's
  // name in a TZID. The cast is there because the getter takes a non-const zone.
  EXPECT_NE(std::string(icaltimezone_get_tzid(const_cast<icaltimezone*>(start.zone)))
                .find("Europe/Berlin"),
            std::string::npos);
  const icaltimetype utc = icaltime_convert_to_zone(start, icaltimezone_get_utc_timezone());
  EXPECT_EQ(utc.hour, 12);  // summer time, two hours ahead of UTC
  // UTC times are written with a Z and need no VTIMEZONE.
  const std::string in_utc = exported(block_of({entry(1987, 7, 1, 14, 0, "Summer")}), {"UTC", 0});
  EXPECT_NE(in_utc.find("DTSTART:19870701T140000Z\r\n"), std::string::npos) << in_utc;
  EXPECT_EQ(in_utc.find("VTIMEZONE"), std::string::npos);
  EXPECT_EQ(export_calendar(block_of({}), {"Nowhere/Atlantis", 0}).error,
            "unknown time zone \"Nowhere/Atlantis\"");
}

TEST(IcalExport, LibicalParsesAndChecksEveryExport) {
  BlockBytes block = block_of({});
  // Takes off the byte that closes the empty block, so that records can be appended; it is put
  // back after the loop.
  block.pop_back();
  for (int alarm = 0; alarm <= 60; ++alarm) {
    // Derives varied but valid fields from the alarm: 37 gives 1937-02-10 13:30. Days stop at 28,
    // so the date exists in whichever month it falls.
    const std::vector<std::uint8_t> r =
        record_of(entry(1900 + alarm, 1 + alarm % 12, 1 + alarm % 28, alarm % 24, alarm % 2 * 30,
                        std::string("Entry \x84\x82\xE1\x9C ") + std::to_string(alarm), alarm));
    block.insert(block.end(), r.begin(), r.end());
  }
  block.push_back(0);
  for (const char* zone : {"", "Europe/Berlin", "America/New_York"}) {
    const std::string text = exported(block, {zone, 1234567890});
    Parsed parsed(text);
    ASSERT_NE(parsed.root, nullptr) << zone;
    EXPECT_EQ(icalcomponent_isa(parsed.root), ICAL_VCALENDAR_COMPONENT);
    EXPECT_EQ(parsed.events().size(), 61u);
    EXPECT_EQ(icalrestriction_check(parsed.root), 1) << zone;
    // The parser records a line it cannot read as an error property in the tree instead of
    // failing, so a non-null root alone would not show that the text was understood.
    EXPECT_EQ(icalcomponent_count_errors(parsed.root), 0) << zone;
  }
}

TEST(IcalExport, ReportsEntriesThatCannotBeWrittenWhole) {
  // Entries are given in their stored form, with year from 1900 and month and day from 0: month 12
  // is a thirteenth month, and {87, 1, 28} is 29 February 1987, not a leap year.
  const struct {
    Entry e;
    const char* reason;  // part of the report's reason
    bool written;
  } cases[] = {
      {Entry{87, 12, 0, 9, 0, 0, "Month 13"}, "outside the diary's range", false},
      {Entry{87, 1, 28, 9, 0, 0, "30 February"}, "outside the diary's range", false},
      {Entry{100, 0, 0, 9, 0, 0, "Year 2000"}, "outside the diary's range", false},
      {Entry{87, 0, 0, 24, 0, 0, "Hour 24"}, "outside the diary's range", false},
      {Entry{87, 0, 0, 9, 60, 0, "Minute 60"}, "outside the diary's range", false},
      {Entry{87, 0, 0, 9, 0, 61, "Alarm 61"}, "alarm left out", true},
      {Entry{87, 0, 0, 9, 0, 0, "Tab\there"}, "control character", true},
  };
  for (const auto& c : cases) {
    const ExportResult r = export_calendar(block_of({c.e}), {});
    ASSERT_EQ(r.reports.size(), 1u) << c.e.text;
    EXPECT_NE(r.reports[0].reason.find(c.reason), std::string::npos) << r.reports[0].reason;
    // Only the first three characters are compared, because the report shows the text as exported:
    // the tab in "Tab\there" appears there as "?".
    EXPECT_NE(r.reports[0].event.find(c.e.text.substr(0, 3)), std::string::npos);
    EXPECT_EQ(r.events, c.written ? 1u : 0u) << c.e.text;
    // Holds for each case: a refused entry writes nothing, alarm 61 is dropped from an event that
    // is still written, and the tab's entry has no alarm.
    EXPECT_EQ(r.calendar.find("VALARM"), std::string::npos);
  }
  // 29 February exists in 1988 but not in 1900.
  EXPECT_EQ(export_calendar(block_of({entry(1988, 2, 29, 9, 0, "Leap")}), {}).events, 1u);
  // 1900 is divisible by 100 but not by 400, so it has no 29 February.
  EXPECT_EQ(export_calendar(block_of({entry(1900, 2, 29, 9, 0, "No leap")}), {}).events, 0u);
}

TEST(IcalExport, AnEmptyBlockGivesACalendarWithoutEvents) {
  const std::string text = exported(block_of({}));
  Parsed parsed(text);
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_TRUE(parsed.events().empty());
  // A damaged block is walked only as far as its size allows.
  const BlockBytes damaged = {20, 87, 0, 0, 9, 0, 0, 'x'};
  EXPECT_EQ(export_calendar(damaged, {}).events, 0u);
}

TEST(IcalExport, ShiftsYearsAndReportsAYearWithoutItsTwin) {
  ExportOptions options;
  // Within 1901-2099 the calendar repeats after 28 years, weekdays and leap days included:
  // 1998-03-12 and 2026-03-12 are both Thursdays.
  options.shift_years = 28;
  const ExportResult r = export_calendar(
      block_of({entry(1998, 3, 12, 9, 0, "Staff meeting"), entry(1900, 1, 1, 0, 0, "Old"),
                entry(1999, 12, 31, 23, 30, "Last")}),
      options);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.events, 2u);
  EXPECT_NE(r.calendar.find("DTSTART:20260312T090000\r\n"), std::string::npos) << r.calendar;
  EXPECT_NE(r.calendar.find("DTSTART:20271231T233000\r\n"), std::string::npos) << r.calendar;
  ASSERT_EQ(r.reports.size(), 1u);
  // The report names the entry by its own date, not the shifted one, so it can be found in the
  // diary.
  EXPECT_EQ(r.reports[0].event, "1900-01-01 00:00 Old");
  EXPECT_NE(r.reports[0].reason.find("the year 1900 has no twin 28 years away"), std::string::npos);
  // The same entry has the same UID whatever the shift.
  EXPECT_EQ(r.calendar.substr(r.calendar.find("UID:"), 40), [] {
    // 40 characters take in the whole UID line (34 and its CR LF) and the first four of DTSTAMP,
    // stopping before the stamp's value, which may differ.
    const std::string c =
        export_calendar(block_of({entry(1998, 3, 12, 9, 0, "Staff meeting")}), {"", 0}).calendar;
    return c.substr(c.find("UID:"), 40);
  }());
  // 29 is refused before entries are looked at, so an empty block is enough.
  options.shift_years = 29;
  EXPECT_NE(export_calendar(block_of({}), options).error.find("multiple of 28"), std::string::npos);
}

// Takes the pieces of a streamed export; refuses the one numbered refuse (from 1).
struct PieceSink final : CalendarSink {
  bool write(std::string_view piece) override {
    // Copies the piece, since the exporter empties and refills the same buffer after write
    // returns.
    pieces.emplace_back(piece);
    // The size after the append is this piece's number. It is at least 1, so the default refuse of
    // 0 never matches and the sink takes everything.
    return pieces.size() != refuse;
  }
  std::vector<std::string> pieces;
  std::size_t refuse = 0;
};

TEST(IcalExport, StreamedGivesTheSameCalendarInPiecesAndStopsWhereTheSinkRefuses) {
  // Enough entries (a duplicate among them, a report, an alarm) for several pieces.
  std::vector<Entry> entries;
  // Two entries go to a day, 40 to a month and 480 to a year, so no two of the 1500 share a key:
  // number 1499 falls on 1993-02-10 at 09:00. The one pair alike is the copy added below.
  for (int i = 0; i < 1500; ++i) {
    entries.push_back(entry(1990 + i / 480, 1 + i / 40 % 12, 1 + i / 2 % 20, 8 + i % 2, 0,
                            "Caf\x82 meeting #" + std::to_string(i / 3), i % 3 == 0 ? 16 : 0));
  }
  entries.push_back(entries.back());
  entries.push_back(Entry{87, 12, 0, 9, 0, 0, "Month 13"});
  const BlockBytes block = block_of_entries(entries);
  const ExportOptions options{"", 1234567890};
  const ExportResult whole = export_calendar(block, options);
  // Makes sure the refusal of the second piece, further down, falls in the middle of the export.
  ASSERT_GT(whole.calendar.size(), 3 * kExportPiece);

  PieceSink sink;
  // An empty ExportZone has no TZID and is not UTC, so times are floating, as the empty zone name
  // gives in the whole export.
  const ExportResult streamed = export_calendar(block, options, ExportZone{}, sink);
  EXPECT_FALSE(streamed.stopped);
  EXPECT_EQ(streamed.calendar, "");
  EXPECT_EQ(streamed.events, whole.events);
  EXPECT_EQ(streamed.reports.size(), whole.reports.size());
  std::string joined;
  for (std::size_t i = 0; i < sink.pieces.size(); ++i) {
    // The buffer is handed on after an entry once it has reached kExportPiece, so a piece may run
    // over that size; only the last, passed at the end, may fall short.
    if (i + 1 < sink.pieces.size()) {
      EXPECT_GE(sink.pieces[i].size(), kExportPiece) << i;
    }
    joined += sink.pieces[i];
  }
  EXPECT_GE(sink.pieces.size(), 3u);
  EXPECT_EQ(joined, whole.calendar);

  PieceSink refusing;
  refusing.refuse = 2;
  const ExportResult stopped = export_calendar(block, options, ExportZone{}, refusing);
  EXPECT_TRUE(stopped.stopped);
  // Exactly two: after the refusal the sink is not called again, not even for the calendar's end.
  EXPECT_EQ(refusing.pieces.size(), 2u);
  // Entries in the refused piece are still counted, as the count rises before the piece is passed;
  // those after it are not.
  EXPECT_LT(stopped.events, whole.events);
  // An error comes before anything is written.
  PieceSink untouched;
  EXPECT_NE(export_calendar(block, {"", 0, 29}, ExportZone{}, untouched).error, "");
  EXPECT_TRUE(untouched.pieces.empty());
}

}  // namespace
}  // namespace kesto::ical
