/*
 * Compares the rendered text in full for a few fixed entries and screen lines, so spacing and line
 * ends are tested along with the words. The diary has one entry for each form of the alarm, and
 * the same diary goes through the plain and the JSON form. The expected text is UTF-8 although the
 * entries hold code page 437.
 */
#include "tallymate/render.h"

#include <gtest/gtest.h>

namespace kesto::tallymate {
namespace {

// 15 January 1988 at 15:00, with month and day counted from 0. The alarm value 16 is shown below
// as 15 minutes early.
const Entry kDentist{88, 0, 14, 15, 0, 16, "Dentist caf\x82"};

TEST(Render, DatesInTheCountrysOrderWithTheWeekday) {
  // The settings are the date order, the date separator and the time separator. The time below is
  // printed with a colon whatever the last one is, as format_time does not take them.
  EXPECT_EQ(format_date(kDentist, {1, '-', ':'}), "Fri 15-01-1988");
  EXPECT_EQ(format_date(kDentist, {0, '/', ':'}), "Fri 01/15/1988");
  EXPECT_EQ(format_date(kDentist, {2, '.', '.'}), "Fri 1988.01.15");
  // 1900 was not a leap year, so its 29 February has no weekday, but the date itself is still
  // shown.
  EXPECT_EQ(format_date({0, 1, 28, 0, 0, 0, "x"}, {1, '-', ':'}), "??? 29-02-1900");  // no such day
  EXPECT_EQ(iso_date(kDentist), "1988-01-15");
  EXPECT_EQ(format_time(kDentist), "15:00");
}

TEST(Render, DiaryListAndJson) {
  // Alarm values 0, 1 and 16: none, at the time itself, and 15 minutes before.
  const std::vector<Entry> diary{
      {88, 0, 14, 9, 30, 0, "Staff \"A\" meeting"}, {88, 0, 14, 12, 0, 1, "Lunch"}, kDentist};
  EXPECT_EQ(render_diary(diary, {1, '-', ':'}),
            "1  Fri 15-01-1988  09:30  Staff \"A\" meeting\n"
            "2  Fri 15-01-1988  12:00  Lunch  [alarm]\n"
            "3  Fri 15-01-1988  15:00  Dentist caf\u00e9  [alarm 15 min early]\n");
  EXPECT_EQ(render_diary({}, {1, '-', ':'}), "The diary is empty.\n");
  // The same three alarms become null, 0 and 15, so a script can tell no alarm from one at the
  // time itself.
  EXPECT_EQ(render_diary_json(diary),
            "[\n"
            " {\"date\": \"1988-01-15\", \"time\": \"09:30\", \"alarm\": null, \"text\": \"Staff "
            "\\\"A\\\" meeting\"},\n"
            " {\"date\": \"1988-01-15\", \"time\": \"12:00\", \"alarm\": 0, \"text\": \"Lunch\"},\n"
            " {\"date\": \"1988-01-15\", \"time\": \"15:00\", \"alarm\": 15, \"text\": \"Dentist "
            "caf\u00e9\"}\n"
            "]\n");
  // The empty array stays on one line even in the one-per-line layout.
  EXPECT_EQ(render_diary_json({}), "[]\n");
}

TEST(Render, ScreenIsASixteenColumnBox) {
  // Both lines are exactly 16 characters, so nothing is cut or padded, and an empty note adds no
  // space after the border.
  EXPECT_EQ(render_screen("TRANSMIT OK     ", "pres key d'espac", ""),
            "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
            "\u2500\u2500\u2500\u2510\n"
            "\u2502TRANSMIT OK     \u2502\n"
            "\u2502pres key d'espac\u2502\n"
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
            "\u2500\u2500\u2500\u2518\n");
  // Short lines are padded, long ones cut, a note stands beside line 1.
  const std::string abort = render_screen("FILE", "a line of more than sixteen", "abort code -67");
  // "FILE" gets 12 spaces, and the note follows the border after one space.
  EXPECT_NE(abort.find("\u2502FILE            \u2502 abort code -67\n"), std::string::npos);
  // The cut falls after 16 characters, in the middle of "than".
  EXPECT_NE(abort.find("\u2502a line of more t\u2502\n"), std::string::npos);
}

TEST(Render, WarningCountFromTheStatusLine) {
  // Covers one and two digits, the largest count that fits, the word without a number for more
  // than 99, and completion texts, which mean 0.
  const std::pair<const char*, int> cases[] = {
      {"TRANSMIT OK     ", 0},  {"3 WARNING(S)    ", 3},   {"42 WARNING(S)   ", 42},
      {"99 WARNING(S)   ", 99}, {"WARNING(S)      ", 100}, {"MERGE OK        ", 0},
  };
  for (const auto& [line, count] : cases) EXPECT_EQ(warning_count(line), count) << line;
}

TEST(Render, DiaryCountLine) {
  EXPECT_EQ(diary_count_line(0), "The diary now holds 0 entries.\n");
  EXPECT_EQ(diary_count_line(1), "The diary now holds 1 entry.\n");
  EXPECT_EQ(diary_count_line(7), "The diary now holds 7 entries.\n");
}

TEST(Render, Defaults) {
  EXPECT_EQ(render_defaults({std::string("DIARY"), std::nullopt}),
            "Handheld name: DIARY\nPC path:       (none saved)\n");
  // A saved empty name is shown differently from a path that was never saved.
  EXPECT_EQ(render_defaults({std::string(""), std::string("D:/X")}),
            "Handheld name: (empty)\nPC path:       D:/X\n");
}

}  // namespace
}  // namespace kesto::tallymate
