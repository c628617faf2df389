/*
 * Tests how iCalendar text becomes the diary's packed block of half-hour entries, and how such
 * blocks are then sorted and merged. Most tests build a small calendar, import it and compare the
 * block, turned into readable strings, together with the reports, which tell what was dropped, cut
 * or read differently. Successful imports mostly go through a helper that also runs the
 * whole-calendar reader and demands the same result from both. Tests that expect an error, or need
 * other options, call the import directly, since that helper takes an error as a failure. Each
 * test builds its own data, and the one that changes the process time zone puts it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "entry/sort.h"
#include "formats/ical/calendar_reader.h"
#include "formats/ical/ical_bridge.h"
#include "formats/ical/ical_fixture.h"

namespace kesto::ical {
namespace {

using testing::block_of;
using testing::calendar_of;
using testing::entry;

// An Entry counts its year from 1900 and its month and day from zero, so 87, 2, 11 is shown as
// 1987-03-12. The number after "a" is the stored alarm: 0 for none, otherwise the minutes before
// the start plus one. The text comes last, after one space, so spaces at its start or end stay
// visible in a comparison.
std::string show(const Entry& e) {
  char s[64];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d a%d ", e.year + 1900, e.month + 1, e.day + 1,
                e.hour, e.minute, e.alarm);
  return s + e.text;
}

// Keeps the order in which the entries stand in the block, so a comparison with a list checks the
// sorting as well as the contents.
std::vector<std::string> shown(const BlockBytes& block) {
  std::vector<std::string> v;
  for (const Entry& e : read_entries(block)) v.push_back(show(e));
  return v;
}

// The import, which must be the same when the calendar is read whole.
ImportResult imported(const std::string& text, const std::string& zone = "Europe/Berlin") {
  ImportResult r = import_calendar(text, {zone});
  // These checks are EXPECT and not ASSERT because a fatal assertion returns from its function
  // without a value, which a function that returns a result cannot do. The caller's own checks
  // therefore still run after a failure here.
  EXPECT_EQ(r.error, "");
  // The difference comes back as text, empty when both readings agree, so a failure prints what
  // differs.
  EXPECT_EQ(testing::import_difference(r, import_whole_calendar(text, {zone})), "");
  return r;
}

// Joins event and reason, so that one comparison checks the wording, the event named and the order
// of the reports.
std::vector<std::string> reasons(const ImportResult& r) {
  std::vector<std::string> v;
  for (const Report& rep : r.reports) v.push_back(rep.event + ": " + rep.reason);
  return v;
}

// The diary holds alarms from 0 to 59 minutes before the start, stored one higher because 0 means
// no alarm. A trigger of -PT0M therefore gives a1 and one of -PT59M gives a60.
TEST(IcalImport, TakesEveryAlarmThatTheDiaryCanHold) {
  for (int minutes = 0; minutes <= 59; ++minutes) {
    const ImportResult r = imported(
        calendar_of({"DTSTART:19900101T080000\r\nSUMMARY:A\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                     "DESCRIPTION:A\r\nTRIGGER:-PT" +
                     std::to_string(minutes) + "M\r\nEND:VALARM\r\n"}));
    EXPECT_EQ(shown(r.block),
              std::vector<std::string>{"1990-01-01 08:00 a" + std::to_string(minutes + 1) + " A"});
    EXPECT_TRUE(r.reports.empty());
  }
}

// An alarm that does not fit costs only the alarm: the entry stays, with a0, and one report says
// why. The cases lie just past each limit: 60 minutes where 59 is the most, a time after the
// start, 90 seconds, which is no whole minute, and triggers tied to the end or to a fixed time.
TEST(IcalImport, DropsAndReportsAlarmsThatTheDiaryCannotHold) {
  const struct {
    const char* trigger;
    const char* reason;
  } cases[] = {
      {"TRIGGER:-PT60M", "60 minutes before the start was dropped"},
      {"TRIGGER:-P1D", "1440 minutes before the start was dropped"},
      {"TRIGGER:PT5M", "5 minutes after the start was dropped"},
      {"TRIGGER:-PT90S", "90 seconds before the start was dropped"},
      {"TRIGGER;RELATED=END:-PT5M", "relative to the end was dropped"},
      {"TRIGGER;VALUE=DATE-TIME:19900101T070000Z", "fixed date and time was dropped"},
  };
  for (const auto& c : cases) {
    const ImportResult r = imported(calendar_of(
        {std::string("DTSTART:19900101T080000\r\nSUMMARY:A\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\n") +
         c.trigger + "\r\nEND:VALARM\r\n"}));
    EXPECT_EQ(shown(r.block), std::vector<std::string>{"1990-01-01 08:00 a0 A"}) << c.trigger;
    // Fatal, because the next lines read the first report, which must exist.
    ASSERT_EQ(r.reports.size(), 1u) << c.trigger;
    EXPECT_EQ(r.reports[0].event, "A");
    EXPECT_NE(r.reports[0].reason.find(c.reason), std::string::npos) << r.reports[0].reason;
  }
  // Of two alarms the first that fits is kept and the other reported.
  const ImportResult two = imported(calendar_of(
      {"DTSTART:19900101T080000\r\nSUMMARY:A\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:A\r\nTRIGGER:-PT2H\r\nEND:VALARM\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:A\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:A\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"}));
  // The two-hour alarm is 120 minutes and does not fit, so the ten-minute one is taken and stored
  // as 11. The five-minute alarm would fit but comes after it. Both alarms not taken are reported,
  // hence two reports.
  EXPECT_EQ(shown(two.block), std::vector<std::string>{"1990-01-01 08:00 a11 A"});
  EXPECT_EQ(two.reports.size(), 2u);
}

TEST(IcalImport, ConvertsTheSummaryToCodePage437AndReportsWhatItLacks) {
  // The expected texts are split after some escapes because a hex escape in C++ takes in every hex
  // digit that follows: "\xE1e" in one piece would be read as a single number too large for a
  // char.
  const struct {
    const char* summary;
    const char* text;
    bool reported;
  } cases[] = {
      {"März Café Straße £5",
       "M\x84rz Caf\x82 Stra\xE1"
       "e \x9C"
       "5",
       false},
      {"5 € in Łódź",
       "5 ? in ?\xA2"
       "d?",
       true},
      {"Line one\\nline two", "Line one?line two", true},
      {"Smile \xF0\x9F\x98\x80", "Smile ?", true},
  };
  // A character that the code page lacks becomes one question mark, whatever its length in UTF-8,
  // so the four bytes of the smiley give a single "?". The escaped line break in a summary is
  // treated the same way. An event gets one report however many characters were replaced: the
  // second case loses three and still has one.
  for (const auto& c : cases) {
    const ImportResult r = imported(
        calendar_of({std::string("DTSTART:19900101T080000\r\nSUMMARY:") + c.summary + "\r\n"}));
    const std::vector<Entry> e = read_entries(r.block);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, c.text) << c.summary;
    EXPECT_EQ(r.reports.size(), c.reported ? 1u : 0u) << c.summary;
    if (c.reported) {
      EXPECT_NE(r.reports[0].reason.find("code page 437 lacks"), std::string::npos);
    }
  }
}

// The limit counts bytes of code page 437, after the conversion, and not bytes of the UTF-8 input.
TEST(IcalImport, CutsTheTextTo64BytesAndReportsIt) {
  const std::string b64(64, 'b');
  // Tells the two ways of counting apart: a cut made before the conversion would leave 32 letters
  // of these 64 and report a loss that need not happen.
  const std::string e64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "é";  // 128 bytes of UTF-8, 64 of code page 437
    return s;
  }();
  const struct {
    std::string summary;
    std::size_t length;
    bool reported;
  } cases[] = {
      {b64, 64, false},      {b64 + "c", 64, true}, {e64, 64, false},
      {e64 + "é", 64, true}, {"", 1, false},  // an empty text is one space
  };
  for (const auto& c : cases) {
    const ImportResult r =
        imported(calendar_of({"DTSTART:19900101T080000\r\nSUMMARY:" + c.summary + "\r\n"}));
    const std::vector<Entry> e = read_entries(r.block);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text.size(), c.length) << c.summary;
    EXPECT_EQ(r.reports.size(), c.reported ? 1u : 0u) << c.summary;
    if (c.reported) {
      EXPECT_NE(r.reports[0].reason.find("cut to 64 bytes"), std::string::npos);
    }
  }
  // A cut that ends in what a PC file reads back as an alarm mark loses the
  // mark when the event has no alarm; with an alarm the real mark follows.
  const std::string marked = std::string(60, 'b') + "(A)5zz";
  // The text has 66 bytes, 60 letters and "(A)5zz", so the cut at 64 leaves it ending in "(A)5".
  // Without an alarm those four bytes are taken off too, which leaves the 60 letters.
  const ImportResult no_alarm =
      imported(calendar_of({"DTSTART:19900101T080000\r\nSUMMARY:" + marked + "\r\n"}));
  EXPECT_EQ(shown(no_alarm.block),
            std::vector<std::string>{"1990-01-01 08:00 a0 " + std::string(60, 'b')});
  const ImportResult with_alarm = imported(calendar_of(
      {"DTSTART:19900101T080000\r\nSUMMARY:" + marked +
       "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT1M\r\nEND:VALARM\r\n"}));
  // With a one-minute alarm, stored as 2, the same text keeps all 64 bytes, its final "(A)5"
  // included.
  EXPECT_EQ(shown(with_alarm.block),
            std::vector<std::string>{"1990-01-01 08:00 a2 " + marked.substr(0, 64)});
  // An event without a SUMMARY is imported like one with an empty SUMMARY, as a single space. The
  // expected string thus ends in two spaces: the one that separates the alarm and the one that is
  // the text.
  const ImportResult no_summary = imported(calendar_of({"DTSTART:19900101T080000\r\n"}));
  EXPECT_EQ(shown(no_summary.block), std::vector<std::string>{"1990-01-01 08:00 a0  "});
}

// A start always moves back to the half hour it lies in, never on to the next. Seconds count too:
// 09:00:30 goes to 09:00 and is counted as moved. In the last case rounding up would carry the
// event into 2000, out of the diary's years.
TEST(IcalImport, PutsEachStartOnTheHalfHourThatHoldsIt) {
  const struct {
    const char* start;
    const char* entry;
    bool moved;
  } cases[] = {
      {"19900101T090000", "1990-01-01 09:00", false},
      {"19900101T091500", "1990-01-01 09:00", true},
      {"19900101T092959", "1990-01-01 09:00", true},
      {"19900101T093000", "1990-01-01 09:30", false},
      {"19900101T095900", "1990-01-01 09:30", true},
      {"19900101T090030", "1990-01-01 09:00", true},
      {"19991231T235959", "1999-12-31 23:30", true},
  };
  for (const auto& c : cases) {
    const ImportResult r =
        imported(calendar_of({std::string("DTSTART:") + c.start + "\r\nSUMMARY:X\r\n"}));
    EXPECT_EQ(shown(r.block), std::vector<std::string>{std::string(c.entry) + " a0 X"}) << c.start;
    EXPECT_EQ(r.moved, c.moved ? 1u : 0u) << c.start;
    EXPECT_TRUE(r.reports.empty()) << "a move is counted, not reported";
  }
}

// Three kinds of time are told apart: UTC and zoned times are converted to the zone of the
// options, while floating times are taken as they stand.
TEST(IcalImport, TurnsUtcAndZonedTimesIntoLocalTime) {
  // A zone with one fixed offset and a name of its own, so the calendar's definition has to be
  // used. 12:00 at +03:30 is 08:30 UTC, which is 09:30 in Berlin in winter.
  const std::string vtimezone =
      "BEGIN:VTIMEZONE\r\nTZID:Test/Plus0330\r\nBEGIN:STANDARD\r\nDTSTART:19000101T000000\r\n"
      "TZOFFSETFROM:+0330\r\nTZOFFSETTO:+0330\r\nTZNAME:T\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const struct {
    const char* start;
    const char* zone;
    const char* entry;
  } cases[] = {
      {"DTSTART:19870312T090000Z", "Europe/Berlin", "1987-03-12 10:00"},  // winter, +1
      {"DTSTART:19870701T090000Z", "Europe/Berlin", "1987-07-01 11:00"},  // summer, +2
      {"DTSTART:19870312T090000Z", "UTC", "1987-03-12 09:00"},
      {"DTSTART;TZID=America/New_York:19870312T090000", "Europe/Berlin", "1987-03-12 15:00"},
      {"DTSTART;TZID=Test/Plus0330:19870312T120000", "Europe/Berlin", "1987-03-12 09:30"},
      {"DTSTART:19870312T090000", "America/New_York", "1987-03-12 09:00"},  // floating
      {"DTSTART:19991231T233000Z", "Europe/Berlin", ""},  // 2000-01-01 00:30 there
  };
  for (const auto& c : cases) {
    const ImportResult r =
        imported(calendar_of({std::string(c.start) + "\r\nSUMMARY:X\r\n"}, vtimezone), c.zone);
    // An empty entry in the table stands for no entry at all. The years are checked after the
    // conversion: 23:30 UTC on the last day of 1999 is already 2000 in Berlin, so the event is
    // left out.
    const std::vector<std::string> want =
        *c.entry ? std::vector<std::string>{std::string(c.entry) + " a0 X"}
                 : std::vector<std::string>{};
    EXPECT_EQ(shown(r.block), want) << c.start << " in " << c.zone;
  }
  // A weekly event in New York seen from Berlin: Europe went to summer time
  // on 29 March 1987, New York on 5 April.
  const ImportResult weekly = imported(
      calendar_of({"DTSTART;TZID=America/New_York:19870323T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
                   "SUMMARY:X\r\n"}));
  // Each occurrence is converted with the offsets of its own date. 09:00 in New York is 14:00 UTC
  // on 23 and 30 March, but Berlin is at +1 on the first and +2 on the second, giving 15:00 and
  // 16:00. On 6 April New York is an hour ahead too, so it is 13:00 UTC and again 15:00 in Berlin.
  EXPECT_EQ(shown(weekly.block),
            (std::vector<std::string>{"1987-03-23 15:00 a0 X", "1987-03-30 16:00 a0 X",
                                      "1987-04-06 15:00 a0 X"}));
  // A zone that neither the calendar nor libical knows is reported.
  const ImportResult unknown =
      imported(calendar_of({"DTSTART;TZID=Mars/Olympus:19870312T090000\r\nSUMMARY:X\r\n"}));
  // The event is kept at the hour written, as if it were local time; the report tells the user
  // that the zone was not applied.
  EXPECT_EQ(shown(unknown.block), std::vector<std::string>{"1987-03-12 09:00 a0 X"});
  ASSERT_EQ(unknown.reports.size(), 1u);
  EXPECT_NE(unknown.reports[0].reason.find("\"Mars/Olympus\" is unknown"), std::string::npos);
  // An unknown zone in the options is an error and not a report, since no time of the calendar
  // could then be turned into local time.
  EXPECT_EQ(import_calendar(calendar_of({}), {"Nowhere/Atlantis"}).error,
            "unknown time zone \"Nowhere/Atlantis\"");
}

// With no zone in the options the import takes the zone of the process. It is called directly here
// because the helper would fill in a zone of its own.
TEST(IcalImport, UsesTheProcessTimeZoneWithoutOne) {
  const char* before = std::getenv("TZ");
  // A copy is needed because setenv may change or free the memory that getenv returned. Whether
  // the pointer was null is remembered apart, to tell an unset variable from an empty one.
  const std::string saved = before != nullptr ? before : "";
  setenv("TZ", "Asia/Kolkata", 1);  // +05:30, all year
  tzset();
  const ImportResult r =
      import_calendar(calendar_of({"DTSTART:19870312T090000Z\r\nSUMMARY:X\r\n"}), {});
  // The zone is restored before the results are checked, so that later tests in the same process
  // do not run in the Kolkata zone. tzset makes the C library take up the restored value.
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // 09:00 UTC plus 5 hours 30 minutes. The offset has a half hour, so a conversion that kept only
  // whole hours would show up.
  EXPECT_EQ(shown(r.block), std::vector<std::string>{"1987-03-12 14:30 a0 X"});
}

// DTEND of an all-day event names the day after the last one, so the 13th gets no entry. Midnight
// is already a half hour, so nothing counts as moved.
TEST(IcalImport, PlacesAllDayEventsAtMidnight) {
  const ImportResult r = imported(calendar_of(
      {"DTSTART;VALUE=DATE:19870312\r\nDTEND;VALUE=DATE:19870313\r\nSUMMARY:Holiday\r\n"}));
  EXPECT_EQ(shown(r.block), std::vector<std::string>{"1987-03-12 00:00 a0 Holiday"});
  EXPECT_EQ(r.moved, 0u);
}

// An event outside the years is left out with a report and the rest of the calendar is still
// imported. The first minute of 1900 is in range and the last day of 1899 is not. The reports
// follow the order of the calendar.
TEST(IcalImport, ReportsEventsOutsideTheDiarysYears) {
  const ImportResult r = imported(calendar_of({"DTSTART:20200312T090000\r\nSUMMARY:Modern\r\n",
                                               "DTSTART:18991231T090000\r\nSUMMARY:Old\r\n",
                                               "DTSTART:19000101T000000\r\nSUMMARY:First\r\n"}));
  EXPECT_EQ(shown(r.block), std::vector<std::string>{"1900-01-01 00:00 a0 First"});
  EXPECT_EQ(reasons(r),
            (std::vector<std::string>{
                "Modern: dated 2020-03-12, outside the diary's years 1900-1999; left out",
                "Old: dated 1899-12-31, outside the diary's years 1900-1999; left out"}));
}

// Occurrences outside the years are left out under one report for the event, however many they
// are: the last case loses 1898 and 1899 and has one. Occurrences that an EXDATE removes are
// wanted gone and bring no report.
TEST(IcalImport, ExpandsRecurrencesWithinTheDiarysYears) {
  const struct {
    std::string body;
    std::vector<std::string> entries;
    bool reported;
  } cases[] = {
      {"DTSTART:19870302T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
       {"1987-03-02 09:00", "1987-03-09 09:00", "1987-03-16 09:00"},
       false},
      {"DTSTART:19990101T090000\r\nRRULE:FREQ=MONTHLY;INTERVAL=6\r\n",
       {"1999-01-01 09:00", "1999-07-01 09:00"},
       true},  // endless: the rest lie after 1999
      {"DTSTART:19870302T090000\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEXDATE:19870303T090000\r\n",
       {"1987-03-02 09:00", "1987-03-04 09:00"},
       false},
      {"DTSTART:19870302T090000\r\nRDATE:19870310T093000,19870311T100000\r\n",
       {"1987-03-02 09:00", "1987-03-10 09:30", "1987-03-11 10:00"},
       false},
      {"DTSTART;VALUE=DATE:18980312\r\nRRULE:FREQ=YEARLY;UNTIL=19010312\r\n",
       {"1900-03-12 00:00", "1901-03-12 00:00"},
       true},  // 1898 and 1899 left out
  };
  for (const auto& c : cases) {
    const ImportResult r = imported(calendar_of({c.body + "SUMMARY:R\r\n"}));
    std::vector<std::string> want;
    // None of these cases has an alarm and all share one summary, so the table holds just the
    // dates and times.
    for (const std::string& e : c.entries) want.push_back(e + " a0 R");
    EXPECT_EQ(shown(r.block), want) << c.body;
    EXPECT_EQ(r.reports.size(), c.reported ? 1u : 0u) << c.body;
  }
  // A recurring birthday since 1950: one entry each year to 1999.
  const ImportResult birthday = imported(
      calendar_of({"DTSTART;VALUE=DATE:19500704\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Birthday\r\n"}));
  // 1950 and 1999 both count: 1999 - 1950 + 1 = 50.
  EXPECT_EQ(birthday.entries, 50u);
}

// Every event read and not kept whole has a report naming it, and an event
// of which nothing is taken always has one. The rules that give nothing,
// the rules past the steps they may take, and the lines that the reader
// mends are among them.
TEST(IcalImport, EveryEventNotKeptWholeIsReported) {
  // A report's index counts the events from 1. Index 0 marks a report on a line of the calendar
  // itself, such as a stray END, which belongs to no event.
  const struct {
    std::string text;
    std::vector<std::string> entries;
    std::vector<std::string> reports;  // "index: part of the reason"
  } cases[] = {
      {calendar_of({"DTSTART:19900101T090000\r\nRRULE:FREQ=MONTHLY;BYMONTH=4,6,9,11;"
                    "BYMONTHDAY=31\r\nSUMMARY:N\r\n"}),
       {"1990-01-01 09:00 a0 N"},
       {"1: its RRULE gives no occurrence; only DTSTART was taken"}},
      {calendar_of({"DTSTART:19900101T090000\r\nRRULE:FREQ=YEARLY;BYMONTH=4,6,9,11;"
                    "BYMONTHDAY=31\r\nSUMMARY:N\r\n"}),
       {"1990-01-01 09:00 a0 N"},
       {"1: its RRULE cannot be expanded; only DTSTART was taken"}},
      {calendar_of({"DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;UNTIL=19891231T090000\r\n"
                    "SUMMARY:U\r\n"}),
       {"1990-01-01 09:00 a0 U"},
       {"1: its RRULE ends (UNTIL 1989-12-31) before its DTSTART; only DTSTART was taken"}},
      // Both rules are expanded, each occurrence once.
      {calendar_of({"DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                    "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:T\r\n"}),
       {"1990-01-01 09:00 a0 T", "1990-01-02 09:00 a0 T", "1990-01-08 09:00 a0 T"},
       {}},
      // A stray END is ignored: the sound events after it are read.
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nEND:VEVENT\r\n"
       "BEGIN:VEVENT\r\nUID:1\r\nDTSTART:19900101T090000\r\nSUMMARY:S\r\nEND:VEVENT\r\n"
       "END:VCALENDAR\r\n",
       {"1990-01-01 09:00 a0 S"},
       {"0: line 4: END:VEVENT closes no open component; the line was ignored"}},
      // A VALARM without its END is closed by the event's END, which closes
      // the event as well.
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
       "DTSTART:19900101T090000\r\nSUMMARY:A\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
       "TRIGGER:-PT5M\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:2\r\nDTSTART:19900102T090000\r\n"
       "SUMMARY:B\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       {"1990-01-01 09:00 a6 A", "1990-01-02 09:00 a0 B"},
       {"0: line 8: BEGIN:VALARM has no END; closed by END:VEVENT on line 11"}},
      // A BEGIN or END that is not of the plain form is no component line
      // (a name libical reads as END, though, is one).
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
       "DTSTART:19900101T090000\r\nSUMMARY:S\r\nEND\f:VALARM\r\nEND;X=1:VEVENT\r\nEND:VEVENT\r\n"
       "END:VCALENDAR\r\n",
       {"1990-01-01 09:00 a0 S"},
       {"0: line 9: END:VALARM closes no open component; the line was ignored",
        "0: line 10: END without a plain component name; the line was ignored"}},
      {"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nEND:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\n"
       "DTSTART:19900101T090000\r\nSUMMARY:Out\r\nEND:VEVENT\r\n",
       {},
       {"0: line 5: BEGIN:VEVENT outside any VCALENDAR; left out, with all it holds"}},
      // Never matching, every second: bounded by the steps it may take.
      {calendar_of({"DTSTART:19900101T000000\r\nRRULE:FREQ=SECONDLY;BYMONTH=4;BYMONTHDAY=31\r\n"
                    "SUMMARY:Sec\r\n"}),
       {"1990-01-01 00:00 a0 Sec"},
       {"1: its RRULE takes more than 200000 steps to expand; occurrences from 1990-01-03 on "
        "were left out"}},
      {calendar_of({"DTSTART:19900101T000000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
                    "EXDATE:19900101T000000,19900102T000000,19900103T000000\r\nSUMMARY:Gone\r\n"}),
       {},
       {}},  // every occurrence excluded: nothing to report
  };
  // Two cases turn on numbers. With one step for each second, 200000 steps are two days and 27200
  // seconds, so the expansion from midnight on 1 January stops on the 3rd, the date in the report.
  // The two rules of event T give 1 and 2 January and 1 and 8 January; the shared first day is
  // entered once, leaving three entries.
  for (const auto& c : cases) {
    const ImportResult r = imported(c.text, "UTC");
    std::vector<std::string> got;
    for (const Report& rep : r.reports)
      got.push_back(std::to_string(rep.index) + ": " + rep.reason);
    EXPECT_EQ(shown(r.block), c.entries) << c.text;
    EXPECT_EQ(got, c.reports) << c.text;
    // There is one outcome for each event read. The loop indexes the outcomes by that count, so a
    // mismatch has to end the test here.
    ASSERT_EQ(r.outcomes.size(), r.events);
    for (std::size_t i = 0; i < r.events; ++i) {
      // Outcomes are numbered from 0 and the reports' events from 1, hence the i + 1.
      const bool reported = std::any_of(r.reports.begin(), r.reports.end(),
                                        [&](const Report& rep) { return rep.index == i + 1; });
      // No event may vanish silently: it gave an entry, or its EXDATE took occurrences out, or a
      // report names it. The event "Gone" passes by the second way, since all three of its days
      // are excluded and nothing is reported.
      EXPECT_TRUE(r.outcomes[i].taken > 0 || r.outcomes[i].excluded > 0 || reported) << c.text;
    }
  }
}

// The rules of one calendar share one budget of steps: many rules that may
// never match cannot hold the import for long, and each rule past the
// budget is reported, its DTSTART taken.
TEST(IcalImport, TheRulesOfACalendarShareOneBudgetOfSteps) {
  // None of the months 4, 6, 9 and 11 has a 31st day, so each rule searches without finding
  // anything and uses up steps. Six such events, on 1 to 6 January, are enough to pass the shared
  // budget.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n";
  for (int i = 0; i < 6; ++i) {
    text += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nDTSTART:1990010" +
            std::to_string(i + 1) +
            "T090000\r\nRRULE:FREQ=MONTHLY;BYMONTH=4,6,9,11;BYMONTHDAY=31\r\nSUMMARY:N\r\n"
            "END:VEVENT\r\n";
  }
  const ImportResult r = imported(text + "END:VCALENDAR\r\n", "UTC");
  // Whether its rule ran to the end or was stopped by the budget, each event still gives the entry
  // of its DTSTART.
  EXPECT_EQ(r.entries, 6u);
  std::vector<std::string> got;
  for (const Report& rep : r.reports) {
    // Cuts each reason before " more than", so the test does not depend on the number of steps
    // named there. Reasons without those words are compared whole.
    got.push_back(std::to_string(rep.index) + ": " +
                  rep.reason.substr(0, rep.reason.find(" more than") == std::string::npos
                                           ? rep.reason.size()
                                           : rep.reason.find(" more than")));
  }
  // The budget is used in the order of the events: the first four rules are searched to the end,
  // and the fifth and sixth are refused because what is left may not be enough for them.
  EXPECT_EQ(got,
            (std::vector<std::string>{"1: its RRULE gives no occurrence; only DTSTART was taken",
                                      "2: its RRULE gives no occurrence; only DTSTART was taken",
                                      "3: its RRULE gives no occurrence; only DTSTART was taken",
                                      "4: its RRULE gives no occurrence; only DTSTART was taken",
                                      "5: its RRULE may take", "6: its RRULE may take"}));
}

// A zone's observances are expanded by libical from their DTSTART to 2035;
// a zone that would cost more than its bounds is not used, and the events
// that name it are reported and taken in local time (or in libical's zone
// of that name). A zone as calendar programs write it, from 1601, is used.
TEST(IcalImport, AZonePastItsBoundsIsNotUsed) {
  auto zone = [](const std::string& id, const std::string& observances) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + id + "\r\n" + observances + "END:VTIMEZONE\r\n";
  };
  // The same offset before and after keeps the local time constant, so what these zones cost comes
  // from their rules and their number alone. An empty rule leaves out the RRULE line, which gives
  // an observance with a single change.
  auto observance = [](const std::string& kind, const std::string& start, const std::string& rule,
                       const char* offset) {
    return "BEGIN:" + kind + "\r\nDTSTART:" + start + "\r\n" +
           (rule.empty() ? "" : "RRULE:" + rule + "\r\n") + "TZOFFSETFROM:" + offset +
           "\r\nTZOFFSETTO:" + offset + "\r\nEND:" + kind + "\r\n";
  };
  // From 1601 to 2035 there are more than 158,000 days, so even one of these daily rules goes far
  // beyond 20000 steps; 500 of them make the zone costly if it were expanded before it is checked.
  std::string daily;
  for (int i = 0; i < 500; ++i) {
    daily += observance("STANDARD", "16010101T000000", "FREQ=DAILY", "+0100");
  }
  std::string many;
  // The "<=" makes one observance more than allowed, 1001 against 1000, which tests the limit at
  // its edge. They have no rules, so the bound on steps does not come into it.
  for (int i = 0; i <= static_cast<int>(kMaxZoneObservances); ++i) {
    many += observance("STANDARD", "19000101T000000", "", "+0100");
  }
  // The last zone passes the bound on offset changes instead: 12 months of 28 days are 336 changes
  // a year, so 10000 are passed within 30 years of 1601. Changes count even where the offset stays
  // the same.
  const struct {
    std::string zone;
    std::string why;
  } hostile[] = {
      {zone("Evil", observance("STANDARD", "16010101T000000", "FREQ=SECONDLY", "+0100")),
       "its observances' rules take more than 20000 steps to expand up to 2035"},
      {zone("Evil", daily),
       "its observances' rules take more than 20000 steps to expand up to 2035"},
      {zone("Evil", many), "it has 1001 observances, more than the 1000 a zone may have"},
      {zone("Evil",
            observance("STANDARD", "16010101T000000",
                       "FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=1,2,3,"
                       "4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28",
                       "+0100")),
       "it has more than 10000 offset changes up to 2035"},
  };
  for (const auto& h : hostile) {
    const ImportResult r =
        imported(calendar_of({"DTSTART;TZID=Evil:19900101T093000\r\nSUMMARY:E\r\n",
                              "DTSTART:19900102T090000Z\r\nSUMMARY:Sound\r\n"},
                             h.zone),
                 "Europe/Berlin");
    // Only the event that names the zone is affected. It keeps its written 09:30 as local time,
    // while the UTC event of the same calendar is converted as usual, from 09:00 to 10:00.
    EXPECT_EQ(shown(r.block),
              (std::vector<std::string>{"1990-01-01 09:30 a0 E", "1990-01-02 10:00 a0 Sound"}));
    ASSERT_EQ(r.reports.size(), 1u) << h.why;
    EXPECT_EQ(r.reports[0].index, 1u);
    EXPECT_EQ(r.reports[0].reason, "the calendar's time zone \"Evil\" was not used: " + h.why +
                                       "; its times were taken as local time")
        << r.reports[0].reason;
  }
  // A zone of the calendar under a name libical knows: libical's zone is used.
  const ImportResult named = imported(
      calendar_of({"DTSTART;TZID=America/New_York:19870312T090000\r\nSUMMARY:NY\r\n"},
                  zone("America/New_York",
                       observance("STANDARD", "16010101T000000", "FREQ=SECONDLY", "-0500"))),
      "Europe/Berlin");
  // 15:00 shows that the zone of libical was used: 09:00 in New York is 14:00 UTC. Had the time
  // been taken as local, the entry would stand at 09:00.
  EXPECT_EQ(shown(named.block), std::vector<std::string>{"1987-03-12 15:00 a0 NY"});
  ASSERT_EQ(named.reports.size(), 1u);
  EXPECT_NE(named.reports[0].reason.find("taken as libical's own zone of that name"),
            std::string::npos);
  // Outlook's zones begin in 1601 and change twice a year.
  const ImportResult outlook = imported(
      calendar_of({"DTSTART;TZID=W. Europe:19870701T090000\r\nSUMMARY:Summer\r\n",
                   "DTSTART;TZID=W. Europe:19870112T090000\r\nSUMMARY:Winter\r\n"},
                  zone("W. Europe", observance("STANDARD", "16011028T030000",
                                               "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", "+0100") +
                                        observance("DAYLIGHT", "16010325T020000",
                                                   "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3", "+0200"))),
      "UTC");
  // Both observances are in use: the winter hour is at +1, so 09:00 becomes 08:00 UTC, and the
  // summer hour at +2 becomes 07:00. The summer event comes first in the calendar, but the block
  // is in order of date.
  EXPECT_EQ(shown(outlook.block),
            (std::vector<std::string>{"1987-01-12 08:00 a0 Winter", "1987-07-01 07:00 a0 Summer"}));
  EXPECT_TRUE(outlook.reports.empty());
}

// The exclusions match as libical's comparisons do, now looked up in a set:
// a date-time by its instant, a floating time by the clock of the
// occurrence's zone, a date by its day.
TEST(IcalImport, ExclusionsMatchByInstantByClockOrByDay) {
  // The occurrence in question is 30 March at 09:00 in New York, which is 14:00 UTC and, with
  // Berlin already on summer time, 16:00 there. The excluding cases write this moment or its day
  // in different ways; the others miss it by an hour, a day or the zone.
  const struct {
    const char* exclusion;
    bool excluded;
  } cases[] = {
      {"EXDATE;TZID=America/New_York:19870330T090000", true},
      {"EXDATE:19870330T140000Z", true},  // the same instant in UTC
      {"EXDATE:19870330T150000Z", false},
      {"EXDATE:19870330T090000", true},  // floating: the clock in New York
      {"EXDATE;VALUE=DATE:19870330", true},
      {"EXDATE;VALUE=DATE:19870331", false},
      {"EXDATE;TZID=Europe/Berlin:19870330T160000", true},
      {"EXDATE;TZID=Europe/Berlin:19870330T090000", false},
  };
  for (const auto& c : cases) {
    const ImportResult r = imported(calendar_of(
        {"DTSTART;TZID=America/New_York:19870323T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n" +
         std::string(c.exclusion) + "\r\nSUMMARY:X\r\n"}));
    EXPECT_EQ(r.entries, c.excluded ? 2u : 3u) << c.exclusion;
    EXPECT_EQ(r.outcomes.at(0).excluded, c.excluded ? 1u : 0u) << c.exclusion;
    // An EXDATE that matches nothing is passed over without a report, and so is one that does its
    // work; the outcome's count shows which it was.
    EXPECT_TRUE(r.reports.empty()) << c.exclusion;
  }
  // EXRULE takes out what it gives, and RECURRENCE-ID with its zone the
  // occurrence it names.
  const ImportResult exrule =
      imported(calendar_of({"DTSTART:19870302T090000\r\nRRULE:FREQ=DAILY;COUNT=7\r\n"
                            "EXRULE:FREQ=DAILY;INTERVAL=2;COUNT=3\r\nSUMMARY:X\r\n"}));
  // The rule gives 2 to 8 March. The EXRULE starts from the same DTSTART and gives 2, 4 and 6
  // March, so DTSTART itself is taken out as well.
  EXPECT_EQ(shown(exrule.block),
            (std::vector<std::string>{"1987-03-03 09:00 a0 X", "1987-03-05 09:00 a0 X",
                                      "1987-03-07 09:00 a0 X", "1987-03-08 09:00 a0 X"}));
}

// What calendar programs write for a TRIGGER, read as they mean it.
TEST(IcalReader, ReadsDurationsAsCalendarProgramsWriteThem) {
  // The result is the strict form: a missing T is put in before the time part, letters become
  // capitals and a plus sign is dropped, but 300 seconds stay 300 seconds. An empty result means
  // unreadable, as for units out of order, days after the T, a number without a unit or one with
  // ten digits.
  const struct {
    const char* written;
    const char* read;
  } cases[] = {
      {"-P300S", "-PT300S"},
      {"-P15M", "-PT15M"},
      {"-PT15M", "-PT15M"},
      {"P0S", "PT0S"},
      {"+P5M", "PT5M"},
      {"-P1D", "-P1D"},
      {"-P1W", "-P1W"},
      {"-P1DT2H", "-P1DT2H"},
      {"-p1h30m", "-PT1H30M"},
      {"-P1D2H", "-P1DT2H"},
      {"-PT", ""},
      {"-P", ""},
      {"-P5X", ""},
      {"-PT1D", ""},
      {"-P5M3H", ""},
      {"P1234567890S", ""},
      {"PT5", ""},
      {"", ""},
      {"15", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_duration(c.written), c.read) << c.written;
  // calcurse's export, LF line ends, no UID, no DTSTAMP.
  const ImportResult r = imported(
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//calcurse//NONSGML v4.7.1//EN\nBEGIN:VEVENT\n"
      "DTSTART:19880115T090000\nSUMMARY:Staff meeting\nBEGIN:VALARM\nTRIGGER:-P300S\n"
      "ACTION:DISPLAY\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n");
  // 300 seconds are 5 minutes, stored as 6. The trigger fits only because the missing T is
  // supplied before the duration is read.
  EXPECT_EQ(shown(r.block), std::vector<std::string>{"1988-01-15 09:00 a6 Staff meeting"});
  // The message is evaluated only when the check fails. There is then at least one report, so
  // taking the first is valid.
  EXPECT_TRUE(r.reports.empty()) << reasons(r)[0];
  // A trigger that really cannot be read is reported as such.
  const ImportResult bad = imported(
      calendar_of({"DTSTART:19880115T090000\r\nSUMMARY:B\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                   "TRIGGER:-Pfive\r\nEND:VALARM\r\n"}));
  // An unreadable trigger is reported once and costs only the alarm: the helper has already
  // checked that the import gives no error.
  ASSERT_EQ(bad.reports.size(), 1u);
  EXPECT_NE(bad.reports[0].reason.find("TRIGGER cannot be read"), std::string::npos)
      << bad.reports[0].reason;
}

// A text diary keeps the spaces at the start and end of a text; so does the
// calendar.
TEST(IcalImport, KeepsTheSpacesAtTheStartAndEndOfASummary) {
  // Each text goes out and back in. A reader that trimmed the summary would lose the end of "two
  // ", and the text of three spaces would shrink to one.
  for (const std::string text :
       {"report plan budget review ", "two  ", "   ", "x", " +Moved", "  both  "}) {
    const ExportResult out = export_calendar(block_of({entry(1987, 3, 12, 9, 0, text)}), {"", 0});
    const ImportResult in = imported(out.calendar);
    ASSERT_EQ(read_entries(in.block).size(), 1u);
    EXPECT_EQ(read_entries(in.block)[0].text, text);
    // Exporting the imported block again must give the same bytes, so repeated exports and imports
    // do not change the calendar.
    EXPECT_EQ(export_calendar(in.block, {"", 0}).calendar, out.calendar);
  }
}

TEST(IcalImport, AnOverriddenOccurrenceTakesThePlaceOfTheRulesOne) {
  // RECURRENCE-ID names the occurrence to replace, 9 March at 09:00, and the event's own DTSTART
  // says where it goes. Were the two not matched by UID, 9 March would remain and there would be
  // four entries.
  const ImportResult r = imported(calendar_of(
      {"UID:weekly\r\nDTSTART:19870302T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:Team\r\n",
       "UID:weekly\r\nRECURRENCE-ID:19870309T090000\r\nDTSTART:19870310T140000\r\n"
       "SUMMARY:Team (moved)\r\n"}));
  EXPECT_EQ(shown(r.block), (std::vector<std::string>{"1987-03-02 09:00 a0 Team",
                                                      "1987-03-10 14:00 a0 Team (moved)",
                                                      "1987-03-16 09:00 a0 Team"}));
}

TEST(IcalImport, BoundsTheExpansionOfEndlessRules) {
  // Every second from 1990 on: far more occurrences than any diary holds.
  const ImportResult r =
      imported(calendar_of({"DTSTART:19900101T000000\r\nRRULE:FREQ=SECONDLY\r\nSUMMARY:Tick\r\n"}));
  EXPECT_EQ(r.error, "");
  // One report stands for everything past the limit, not one for each occurrence left out.
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_NE(r.reports[0].reason.find("occurrences to expand"), std::string::npos);
  // The 100000 seconds that were expanded fill the half hours they touch.
  EXPECT_EQ(r.entries, 56u);
  // Every hour from 1900 on: more half hours than one diary holds.
  const ImportResult hourly = import_calendar(
      calendar_of({"DTSTART:19000101T000000\r\nRRULE:FREQ=HOURLY\r\nSUMMARY:Hour\r\n"}), {"UTC"});
  // A record takes 7 bytes and its text, so "Hour" needs 11 and fewer than 6000 such entries fit
  // in 65534 bytes. A block that would be too large is refused whole and not filled as far as it
  // goes, which is why the error comes with an empty block.
  EXPECT_NE(hourly.error.find("more than 65534 bytes"), std::string::npos) << hourly.error;
  EXPECT_TRUE(hourly.block.empty());
}

// Two texts in one half hour are compared without regard to case. If the second contains the
// first, the longer one stands; if they are equal, the first spelling stays; otherwise they are
// joined with a plus sign. The starts at 12:00 and 12:15 both belong to the 12:00 entry.
TEST(IcalImport, CombinesEventsInTheSameHalfHourByTheSameTimeRule) {
  const std::string long_a(60, 'a');
  const struct {
    std::string first;
    std::string second;
    std::string text;
    bool reported;
  } cases[] = {
      {"Lunch", "lunch at noon", "lunch at noon", false},
      {"LUNCH", "lunch", "LUNCH", false},
      {"Pay rent", "Dentist", "Pay rent+Dentist", false},
      {long_a, "0123456789", long_a + "+012", true},
  };
  for (const auto& c : cases) {
    const ImportResult r =
        imported(calendar_of({"DTSTART:19870312T120000\r\nSUMMARY:" + c.first + "\r\n",
                              "DTSTART:19870312T121500\r\nSUMMARY:" + c.second + "\r\n"}));
    EXPECT_EQ(shown(r.block), std::vector<std::string>{"1987-03-12 12:00 a0 " + c.text});
    // In the last case 60 letters, the plus sign and three digits make 64 bytes, so seven digits
    // are lost. The report names the second event, since it is the one that was cut.
    ASSERT_EQ(r.reports.size(), c.reported ? 1u : 0u) << c.first;
    if (c.reported) {
      EXPECT_EQ(r.reports[0].event, c.second);
      EXPECT_NE(r.reports[0].reason.find("cut to 64 bytes"), std::string::npos);
    }
  }
  // The first event's alarm stands; without one the second's is taken.
  const ImportResult alarms = imported(
      calendar_of({"DTSTART:19870312T120000\r\nSUMMARY:One\r\n",
                   "DTSTART:19870312T120000\r\nSUMMARY:Two\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                   "DESCRIPTION:x\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"}));
  // The first event has no alarm, so the joined entry takes the five-minute one of the second,
  // stored as 6.
  EXPECT_EQ(shown(alarms.block), std::vector<std::string>{"1987-03-12 12:00 a6 One+Two"});
}

// A text that cannot be read as a whole calendar is refused entirely: an error, no block and no
// reports. One event without a valid start is enough, unlike an event outside the diary's years,
// which is only left out.
TEST(IcalImport, RefusesWhatIsNotAWholeCalendar) {
  const std::string good = calendar_of({"DTSTART:19870312T090000\r\nSUMMARY:Staff\r\n"});
  // The case with the zero byte gives its length, because a string made from the literal alone
  // would end at that zero. The 15 bytes taken off in the next case are END:VCALENDAR with its
  // line end. The last text has 10485760 bytes, above the limit of 8388608.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"Hello, this is a letter.\r\n", "not an iCalendar file"},
      {"", "not an iCalendar file"},
      {std::string("BEGIN:VCALENDAR\r\n\0\r\n", 19), "zero byte"},
      {good.substr(0, good.size() - 15), "cut short"},  // no END:VCALENDAR
      {good.substr(0, good.size() / 2), "cut short"},
      {calendar_of({"SUMMARY:No start\r\n"}), "event \"No start\" has no DTSTART"},
      {calendar_of({"DTSTART:1987031\r\nSUMMARY:Bad\r\n"}), "Can't parse as DATE-TIME"},
      {calendar_of({"DTSTART:19870431T090000\r\nSUMMARY:31 April\r\n"}),
       "event \"31 April\" has a DTSTART that is no valid date and time (19870431T090000)"},
      {calendar_of({"DTSTART:19870312T250000\r\nSUMMARY:Hour 25\r\n"}), "no valid date"},
      {calendar_of({"DTSTART;VALUE=DATE:19870230\r\nSUMMARY:30 February\r\n"}), "no valid date"},
      {std::string(10u << 20, 'x'), "more than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    const ImportResult r = import_calendar(c.text, {"UTC"});
    // The wanted words are searched for within the message, so the rest of its wording may change.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_TRUE(r.block.empty());
    EXPECT_TRUE(r.reports.empty());
  }
  // A byte-order mark and blank lines before the calendar do no harm.
  EXPECT_EQ(imported("\xEF\xBB\xBF\r\n" + good, "UTC").entries, 1u);
}

TEST(IcalImport, RefusesMoreEntriesThanOneDiaryHolds) {
  // 9000 events at 9000 half hours: 9000 records of 8 bytes, more than 65534.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n";
  // Every event must get a half hour of its own, or entries would be joined and the block would
  // stay small. The index runs through 48 half hours, 14 days and 12 months, which repeats after
  // 8064 events. The year has changed by then: event 0 is on 1 January 1910 and event 8064 at the
  // same time in 1911.
  for (int i = 0; i < 9000; ++i) {
    char event[160];
    std::snprintf(event, sizeof event,
                  "BEGIN:VEVENT\r\nUID:%d\r\nDTSTAMP:20200101T000000Z\r\n"
                  "DTSTART:19%02d%02d%02dT%02d%02d00\r\nSUMMARY:x\r\nEND:VEVENT\r\n",
                  i, 10 + i / 8000, 1 + i / 672 % 12, 1 + i / 48 % 14, i / 2 % 24, i % 2 * 30);
    text += event;
  }
  text += "END:VCALENDAR\r\n";
  const ImportResult r = import_calendar(text, {"UTC"});
  EXPECT_NE(r.error.find("more than 65534 bytes"), std::string::npos) << r.error;
}

TEST(IcalMerge, MergingTheSameEntriesTwiceAddsNothing) {
  // The helper entry takes the year, month and day as written, unlike the fields of Entry, and its
  // last argument is the stored alarm: 6 means five minutes.
  const BlockBytes diary = block_of({entry(1987, 3, 12, 9, 0, "Staff meeting"),
                                     entry(1987, 3, 12, 12, 0, "Pay rent+Dentist", 6)});
  const BlockBytes incoming = block_of(
      {entry(1987, 3, 12, 8, 0, "Early"), entry(1987, 3, 12, 9, 0, "STAFF MEETING"),
       entry(1987, 3, 12, 12, 0, "Pay rent+Dentist", 6), entry(1987, 3, 13, 9, 0, "Late")});
  const MergeResult once = merge_into(diary, incoming);
  // Only "Early" and "Late" are new. "STAFF MEETING" equals the diary's text but for case, so the
  // diary keeps its own spelling and nothing counts as changed.
  EXPECT_EQ(once.added, 2u);
  EXPECT_EQ(once.changed, 0u);
  EXPECT_EQ(shown(once.block),
            (std::vector<std::string>{
                "1987-03-12 08:00 a0 Early", "1987-03-12 09:00 a0 Staff meeting",
                "1987-03-12 12:00 a6 Pay rent+Dentist", "1987-03-13 09:00 a0 Late"}));
  const MergeResult twice = merge_into(once.block, incoming);
  EXPECT_EQ(twice.block, once.block);
  EXPECT_EQ(twice.added, 0u);
  EXPECT_EQ(twice.changed, 0u);
  // An import that combined two events reads back the same and merges to itself.
  const ImportResult r = imported(calendar_of({"DTSTART:19870312T120000\r\nSUMMARY:Pay rent\r\n",
                                               "DTSTART:19870312T121500\r\nSUMMARY:Dentist\r\n"}));
  // The texts are compared as whole entries: "Pay rent+Dentist" meets itself and is not joined to
  // a second copy.
  const MergeResult again = merge_into(r.block, r.block);
  EXPECT_EQ(again.block, r.block);
  EXPECT_EQ(again.added + again.changed, 0u);
}

TEST(IcalMerge, JoinsDifferentTextsAndReportsACutJoin) {
  const std::string a63(63, 'a');
  const MergeResult m = merge_into(block_of({entry(1987, 3, 12, 9, 0, a63)}),
                                   block_of({entry(1987, 3, 12, 9, 0, "Dentist", 16)}));
  // 63 letters and the plus sign fill the 64 bytes, so nothing of "Dentist" is left in the text,
  // and the report is what tells of it. The alarm is still taken over, since the diary's entry had
  // none.
  EXPECT_EQ(shown(m.block), std::vector<std::string>{"1987-03-12 09:00 a16 " + a63 + "+"});
  EXPECT_EQ(m.changed, 1u);
  ASSERT_EQ(m.reports.size(), 1u);
  EXPECT_EQ(m.reports[0].event, "Dentist");
  // Merging two empty diaries must give the same bytes as an empty diary.
  EXPECT_EQ(merge_into(block_of({}), block_of({})).block, block_of({}));
}

// "c" and "d" have the same date and time and must keep the order in which they came in. Entries
// are ordered by day and then by time, so 08:30 comes before 09:00 on 12 March.
TEST(IcalSort, SortsStablyByDateAndTime) {
  const BlockBytes b = block_of({entry(1987, 3, 13, 9, 0, "c"), entry(1987, 3, 12, 9, 0, "a"),
                                 entry(1987, 3, 13, 9, 0, "d"), entry(1987, 3, 12, 8, 30, "0")});
  EXPECT_EQ(shown(sorted_block(b)),
            (std::vector<std::string>{"1987-03-12 08:30 a0 0", "1987-03-12 09:00 a0 a",
                                      "1987-03-13 09:00 a0 c", "1987-03-13 09:00 a0 d"}));
  EXPECT_EQ(count_entries(b), 4u);
}

// Every prefix and many damaged copies of a real calendar: the import never
// fails in any way but a clear error, and what it keeps is a well-formed,
// sorted block of the diary's range.
TEST(IcalImport, DamagedCalendarsGiveAnErrorOrAWellFormedBlock) {
  // Puts many features in one text, among them a zoned rule with an exclusion, an alarm, an added
  // date, an override and a letter beyond ASCII, so that a random change has many places to
  // strike.
  const std::string good = calendar_of(
      {"DTSTART;TZID=America/New_York:19870323T090000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
       "EXDATE;TZID=America/New_York:19870330T090000\r\nSUMMARY:Caf\xC3\xA9\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n",
       "DTSTART;VALUE=DATE:19991231\r\nRDATE;VALUE=DATE:19990101\r\nSUMMARY:All day\r\n",
       "UID:event-1\r\nRECURRENCE-ID;TZID=America/New_York:19870406T090000\r\n"
       "DTSTART:19870407T100000Z\r\nSUMMARY:Moved\r\n"});
  // 23 March, the moved 6 April (30 March excluded), and the two all-day dates.
  ASSERT_EQ(imported(good).entries, 4u);
  // The start value is fixed, so running the same build again repeats the same damage and a
  // failure can be studied. The upper bits are used because the lowest bits of such a generator
  // repeat after a few steps.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::size_t errors = 0;
  std::size_t blocks = 0;
  // Accepts two outcomes: an error with an empty block, or a block that keeps every rule of the
  // format. The damage may change what the calendar says, so the entries are checked for their
  // form and not for their values.
  auto check = [&](const std::string& text) {
    const ImportResult r = import_calendar(text, {"Europe/Berlin"});
    if (!r.error.empty()) {
      ++errors;
      EXPECT_TRUE(r.block.empty());
      return;
    }
    ++blocks;
    // A failed ASSERT in a lambda leaves only the lambda, so the other damaged copies are still
    // checked. The next line reads the last byte and needs a block that is not empty; even a diary
    // without entries has its closing zero byte.
    ASSERT_FALSE(r.block.empty());
    EXPECT_EQ(r.block.back(), 0);
    // Sorting must change nothing, which shows that the block was in order already.
    EXPECT_EQ(sorted_block(r.block), r.block);
    // Starts at 1 for the closing zero byte and adds 7 bytes and the text for each entry. If the
    // sum is the size of the block, no byte lies outside the records.
    std::size_t bytes = 1;
    for (const Entry& e : read_entries(r.block)) {
      // The upper limits are those of the stored form: month and day count from zero, so December
      // is 11 and the 31st is 30.
      EXPECT_LE(e.year, 99);
      EXPECT_LE(e.month, 11);
      EXPECT_LE(e.day, 30);
      EXPECT_LE(e.hour, 23);
      EXPECT_TRUE(e.minute == 0 || e.minute == 30);
      // 60 is the alarm of 59 minutes, the longest that an entry holds.
      EXPECT_LE(e.alarm, 60);
      EXPECT_GE(e.text.size(), 1u);
      EXPECT_LE(e.text.size(), 64u);
      bytes += 7 + e.text.size();
    }
    EXPECT_EQ(bytes, r.block.size());
  };
  // Begins with the empty text and cuts at any point, within names, values and line ends as well
  // as between lines.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) check(good.substr(0, cut));
  for (int round = 0; round < 400; ++round) {
    std::string text = good;
    // One to four changes in each copy. A change removes at most 8 bytes, so the text never
    // becomes empty, which the remainder by its size relies on.
    for (int k = 0; k < 1 + round % 4; ++k) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = static_cast<char>(next() % 256);
          break;
        case 1:
          text.erase(at, 1 + next() % 8);
          break;
        default:
          text.insert(at, text.substr(next() % text.size(), 1 + next() % 16));
      }
    }
    check(text);
  }
  // Both outcomes must have occurred; if every copy failed, or none did, half of the checks above
  // would never have run.
  EXPECT_GT(errors, 0u);
  EXPECT_GT(blocks, 0u);
}

// The import reads a calendar one component at a time; it gives what the
// import of the whole calendar at once gives: with the lines the reader
// mends, several VCALENDARs, zones kept and refused before the events, an
// event that fails the import before the calendar is cut short, and the
// calendars only the whole reading understands (a RECURRENCE-ID, a zone
// after an event). Then the same for damaged copies of such a calendar.
TEST(IcalImport, ReadingEventByEventGivesWhatTheWholeCalendarGives) {
  // The zone that is kept; the next one has a rule for every second since 1601 and is refused.
  // Both stand before the events, so the reader must decide on them before it meets the first
  // event that uses them.
  const std::string plus0330 =
      "BEGIN:VTIMEZONE\r\nTZID:Test/Plus0330\r\nBEGIN:STANDARD\r\nDTSTART:19000101T000000\r\n"
      "TZOFFSETFROM:+0330\r\nTZOFFSETTO:+0330\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  const std::string evil =
      "BEGIN:VTIMEZONE\r\nTZID:Evil\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\n"
      "RRULE:FREQ=SECONDLY\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "END:VTIMEZONE\r\n";
  const std::string zoned = "DTSTART;TZID=Test/Plus0330:19870312T120000\r\nSUMMARY:Plus\r\n";
  // Its zone is refused, so its times are local, and the EXDATE without a zone takes out 9 March.
  // The event below, at 10:15 on 2 March, falls into the half hour of the first occurrence and is
  // joined to it.
  const std::string weekly =
      "UID:w\r\nDTSTART;TZID=Evil:19870302T100000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
      "EXDATE:19870309T100000\r\nSUMMARY:Weekly\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
      "TRIGGER:-P15M\r\nEND:VALARM\r\n";
  const std::string same_time = "DTSTART:19870302T101500\r\nSUMMARY: Joined \r\n";
  const std::string one = calendar_of({zoned, weekly, same_time}, plus0330 + evil);
  const std::string two = one + calendar_of({"DTSTART;VALUE=DATE:19870302\r\nSUMMARY:Second\r\n"});
  // Holds four faults: an END:VTODO with nothing open, an event "a" closed by the end of the VTODO
  // around it, an event "b" closed by the end of the calendar, and an event "c" after that end.
  const std::string mended =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-NAME:cal\r\nEND:VTODO\r\nBEGIN:VTODO\r\nSUMMARY:t\r\n"
      "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:19870302T090000\r\nSUMMARY:Unclosed\r\nEND:VTODO\r\n"
      "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:19870302T093000\r\nSUMMARY:Open\r\nEND:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:19870303T093000\r\nEND:VEVENT\r\n";
  // The faulty event stands between two sound ones. In the list below the same text also appears
  // without its last line, so it has two faults and both readings must come to the same result.
  const std::string failing = calendar_of({zoned, "SUMMARY:No start\r\n", weekly});
  const std::string overridden = calendar_of({weekly,
                                              "UID:w\r\nRECURRENCE-ID;TZID=Evil:19870316T100000\r\n"
                                              "DTSTART:19870317T100000\r\nSUMMARY:Moved\r\n"},
                                             evil);
  const std::string late_zone = calendar_of({zoned});
  // Takes off the 15 bytes of the closing line, adds the zone and closes the calendar again. The
  // event thus names a zone that has not been defined when it is read.
  const std::string zone_after_event =
      late_zone.substr(0, late_zone.size() - 15) + plus0330 + "END:VCALENDAR\r\n";
  for (const std::string& text : {one, two, mended, failing, failing.substr(0, failing.size() - 15),
                                  overridden, zone_after_event, calendar_of({}),
                                  std::string("BEGIN:VCALENDAR;X=1:\r\nEND:VCALENDAR\r\n")}) {
    for (const char* zone : {"Europe/Berlin", "UTC"}) {
      ImportOptions options{zone};
      // Without this option the list of occurrences stays empty, and the two readings would not be
      // compared in it.
      options.occurrences = true;
      EXPECT_EQ(testing::import_difference(import_calendar(text, options),
                                           import_whole_calendar(text, options)),
                "")
          << text;
    }
  }
  // What the cases hold: a refused zone's report, a join and an exclusion;
  // the reader's four mends.
  const ImportResult first = import_calendar(one, {"UTC"});
  // The zoned event gives one entry. The weekly one has four occurrences less the excluded one,
  // and the event at 10:15 joins the first of those three, so there are four in all.
  EXPECT_EQ(first.entries, 4u);
  EXPECT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(first.outcomes[1].excluded, 1u);
  EXPECT_EQ(import_calendar(mended, {"UTC"}).reports.size(), 4u);
  // Damaged copies: a byte changed, bytes taken out or copied elsewhere.
  std::uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Even rounds damage the sound calendar and odd ones the calendar that already needs mending,
  // each with one to three changes.
  for (int round = 0; round < 300; ++round) {
    std::string text = round % 2 == 0 ? one : mended;
    for (int k = 0; k < 1 + round % 3; ++k) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = static_cast<char>(next() % 256);
          break;
        case 1:
          text.erase(at, 1 + next() % 8);
          break;
        default:
          text.insert(at, text.substr(next() % text.size(), 1 + next() % 24));
      }
    }
    // Nothing is asked here about whether the damaged text can be imported, only that both
    // readings give the same result.
    EXPECT_EQ(testing::import_difference(import_calendar(text, {"Europe/Berlin"}),
                                         import_whole_calendar(text, {"Europe/Berlin"})),
              "")
        << text;
  }
}

// With a shift of 28 years the calendar's 2026 is the diary's 1998: a time
// is put in local time by the zone's rules of 2026, then moved; a year whose
// twin lies outside 1901-2099 is reported and left where it is.
TEST(IcalImport, ShiftsYearsAfterLocalTimeByTheCalendarsOwnYear) {
  // 28 years are four times seven leap-year cycles, after which weekdays and leap days fall on the
  // same dates. This holds from 1901 to 2099, where every fourth year is a leap year, but not
  // across 1900 or 2100.
  ImportOptions options;
  options.zone = "America/New_York";
  options.shift_years = 28;
  // Captures the options by reference, so the change of shift_years at the end of the test reaches
  // later calls.
  const auto with_shift = [&](const std::string& body) {
    return import_calendar(calendar_of({body + "SUMMARY:X\r\n"}), options);
  };
  // New York was on summer time from 8 March 2026, from 5 April 1998.
  EXPECT_EQ(shown(with_shift("DTSTART:20260310T120000Z\r\n").block),
            std::vector<std::string>{"1998-03-10 08:00 a0 X"});
  // A leap day is the leap day of its twin.
  EXPECT_EQ(shown(with_shift("DTSTART;VALUE=DATE:20240229\r\n").block),
            std::vector<std::string>{"1996-02-29 00:00 a0 X"});
  const ImportResult weekly =
      with_shift("DTSTART:20271229T100000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n");
  // 29 December 2027 becomes 1999 and is kept. The next two weeks lie in January 2028, which would
  // be 2000 in the diary, so they are left out under one report that gives the years in both
  // countings.
  EXPECT_EQ(shown(weekly.block), std::vector<std::string>{"1999-12-29 10:00 a0 X"});
  ASSERT_EQ(weekly.reports.size(), 1u);
  EXPECT_NE(weekly.reports[0].reason.find("outside the diary's years 1900-1999 (1928-2027 in the "
                                          "calendar, with a shift of 28 years)"),
            std::string::npos)
      << weekly.reports[0].reason;
  const ImportResult twinless = with_shift("DTSTART:19280301T100000\r\n");
  // 1928 less 28 is 1900, which the diary could hold, but 1900 was no leap year and its calendar
  // differs from that of 1928. The event is left out, and the block is just its closing zero byte.
  EXPECT_TRUE(twinless.block.size() == 1);
  ASSERT_EQ(twinless.reports.size(), 1u);
  EXPECT_NE(twinless.reports[0].reason.find("the year 1928 has no twin 28 years away"),
            std::string::npos);
  // A shift that is no multiple of 28 would put events on other weekdays, so the import gives an
  // error instead of moving anything.
  options.shift_years = 27;
  EXPECT_NE(with_shift("DTSTART:20260310T120000Z\r\n").error.find("multiple of 28"),
            std::string::npos);
}

// What the sync learns of each occurrence: its event, whether it recurs,
// and how an EXDATE names it.
TEST(IcalImport, TellsEachOccurrenceItTakes) {
  ImportOptions options;
  options.zone = "Europe/Berlin";
  // The occurrences are listed only on request; the last check of the test shows that the list is
  // empty otherwise.
  options.occurrences = true;
  const ImportResult r =
      import_calendar(calendar_of({"UID:w\r\nDTSTART;TZID=Europe/Berlin:19980302T100000\r\n"
                                   "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:Team\r\n",
                                   "UID:w\r\nRECURRENCE-ID;TZID=Europe/Berlin:19980309T100000\r\n"
                                   "DTSTART;TZID=Europe/Berlin:19980309T113000\r\nSUMMARY:Late\r\n",
                                   "UID:d\r\nDTSTART;VALUE=DATE:19980310\r\nSUMMARY:Day\r\n",
                                   "UID:f\r\nDTSTART:19980311T101500\r\nSUMMARY:Floating\r\n"}),
                      options);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.occurrences.size(), 4u);
  // The start is what follows the word EXDATE on its line, parameter included:
  // ";VALUE=DATE:19980310" for a whole day, UTC for a zoned time and the plain clock for a
  // floating one. It is the time before rounding, so the last event says 10:15 although its entry
  // stands at 10:00.
  const struct {
    std::size_t event;
    bool recurring;
    const char* start;
    const char* entry;
  } want[] = {{1, true, ":19980302T090000Z", "1998-03-02 10:00 a0 Team"},
              {2, true, ":19980309T103000Z", "1998-03-09 11:30 a0 Late"},
              {3, false, ";VALUE=DATE:19980310", "1998-03-10 00:00 a0 Day"},
              {4, false, ":19980311T101500", "1998-03-11 10:00 a0 Floating"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.occurrences[i].event, want[i].event) << i;
    // The moved event counts as recurring although it has no rule of its own, since it replaces an
    // occurrence of a series. Its start is its own new time, 11:30 in Berlin or 10:30 UTC, not the
    // 10:00 that RECURRENCE-ID names.
    EXPECT_EQ(r.occurrences[i].recurring, want[i].recurring) << i;
    EXPECT_EQ(r.occurrences[i].start, want[i].start) << i;
    // The record kept with the occurrence must unpack to the entry of the diary, which lets an
    // occurrence be matched to what stands in the block.
    EXPECT_EQ(show(entry_of(r.occurrences[i].record)), want[i].entry) << i;
  }
  EXPECT_TRUE(
      import_calendar(calendar_of({"DTSTART:19980311T101500\r\n"}), {"UTC"}).occurrences.empty());
}

}  // namespace
}  // namespace kesto::ical
