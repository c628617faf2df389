// The sync's edits of an item's text: the UID read through folded lines, an
// EXDATE added, an overridden occurrence's event taken out, an event that
// does not recur taken out, every other byte kept.
#include "formats/ical/item_text.h"

#include <gtest/gtest.h>

namespace kesto::ical {
namespace {

// Runs the text edits on small calendars held as strings and compares whole results, so a byte
// changed anywhere else fails a test. The weekly item is shared and constant; each test builds its
// expected text from a copy. Its first VEVENT holds the RRULE and a folded UID, its second
// overrides one occurrence with a RECURRENCE-ID, and the VTIMEZONE before them must not be counted
// as an event.
const std::string kWeekly =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:a-very-long-uid-that-a-calendar-server-folds-over-two-lines@example.\r\n"
    " org\r\nDTSTART;TZID=Europe/Berlin:20260302T100000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
    "SUMMARY:Team\r\nX-UNKNOWN;X-P=\"a:b\":kept as it is\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:a-very-long-uid-that-a-calendar-server-folds-over-two-lines@example."
    "org\r\n"
    "RECURRENCE-ID;TZID=Europe/Berlin:20260316T100000\r\n"
    "DTSTART;TZID=Europe/Berlin:20260316T113000\r\nSUMMARY:Team late\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(ItemText, ReadsTheUidAndTheEventsOfAnItem) {
  EXPECT_EQ(item_uid(kWeekly),
            "a-very-long-uid-that-a-calendar-server-folds-over-two-lines@example.org");
  EXPECT_EQ(item_events(kWeekly), 2u);
  EXPECT_TRUE(item_recurs(kWeekly));
  const std::string todo = "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:t\nEND:VTODO\nEND:VCALENDAR\n";
  EXPECT_EQ(item_uid(todo), "");
  EXPECT_EQ(item_events(todo), 0u);
  // The name is matched in capitals and ends at the first ";", so a lower-case UID with a
  // parameter is still found.
  EXPECT_EQ(item_uid("BEGIN:VCALENDAR\nBEGIN:VEVENT\nuid;X=1:lower\nEND:VEVENT\nEND:VCALENDAR\n"),
            "lower");
  // An event cut short (no END) is not one.
  EXPECT_EQ(item_events("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\n"), 0u);
}

TEST(ItemText, AnExcludedOccurrenceIsAnExdateOfItsEventAndNothingElseChanges) {
  const EditedItem e = exclude_occurrences(kWeekly, {{1, ":20260309T090000Z"}});
  ASSERT_EQ(e.error, "");
  std::string want = kWeekly;
  // The first END:VEVENT closes the event with the RRULE, which is event 1.
  want.insert(want.find("END:VEVENT"), "EXDATE:20260309T090000Z\r\n");
  EXPECT_EQ(e.text, want);
  EXPECT_FALSE(e.no_events);
  EXPECT_TRUE(e.dropped.empty());
}

TEST(ItemText, AnOverriddenOccurrenceLosesItsEventAndBecomesAnExdate) {
  // The start passed here is not used: event 2 has a RECURRENCE-ID, so its own zone and time
  // (100000 in Europe/Berlin) go into the EXDATE of event 1.
  const EditedItem e = exclude_occurrences(kWeekly, {{2, ":20260316T103000Z"}});
  ASSERT_EQ(e.error, "");
  std::string want = kWeekly.substr(0, kWeekly.find("BEGIN:VEVENT", kWeekly.find("END:VEVENT"))) +
                     "END:VCALENDAR\r\n";
  want.insert(want.find("END:VEVENT"), "EXDATE;TZID=Europe/Berlin:20260316T100000\r\n");
  EXPECT_EQ(e.text, want);
  EXPECT_EQ(e.dropped, std::vector<std::size_t>{2});
}

TEST(ItemText, TheOneEventOfAnItemThatDoesNotRecurGoesAndTheItemWithIt) {
  const std::string one =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:one\nDTSTART:19980312T090000\nEND:VEVENT\nEND:"
      "VCALENDAR\n";
  EXPECT_FALSE(item_recurs(one));
  const EditedItem e = exclude_occurrences(one, {{1, ""}});
  EXPECT_TRUE(e.no_events);
  EXPECT_EQ(e.text, "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  // Events count from 1 and this item has one, so 3 gives an error.
  EXPECT_NE(exclude_occurrences(one, {{3, ""}}).error, "");
}

TEST(ItemText, LinesOfMoreThan75OctetsAreFoldedAndLineEndsKept) {
  const std::string lf =
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:u\nRRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR\n";
  // With "EXDATE" the line has 6 + 6 + 80 + 16 = 108 octets: 75 go on the first line, and the
  // other 33 follow a space, within the 74 left for a continuation.
  const std::string start = ";TZID=" + std::string(80, 'Z') + ":20260309T100000";
  const EditedItem e = exclude_occurrences(lf, {{1, start}});
  const std::string line = "EXDATE" + start;
  EXPECT_EQ(e.text, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:u\nRRULE:FREQ=DAILY\n" +
                        line.substr(0, 75) + "\n " + line.substr(75) +
                        "\nEND:VEVENT\nEND:VCALENDAR\n");
  EXPECT_EQ(with_uid(lf, "u", "v"),
            "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:v\nRRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR\n");
}

}  // namespace
}  // namespace kesto::ical
