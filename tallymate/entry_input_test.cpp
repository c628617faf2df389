/*
 * Pins which texts the entry parsers accept, the values they give and the exact wording of their
 * refusals. The date, time and text tests walk tables of cases and stream the typed text into the
 * checks in their loops, so that a failure names its case. Since messages are compared whole, a
 * change of wording in a parser needs the same change here.
 */
#include "tallymate/entry_input.h"

#include <gtest/gtest.h>

namespace kesto::tallymate {
namespace {

// The first field sets the order of day, month and year. The second is the date separator, which
// the expected messages repeat in their form: DD-MM-YY, MM/DD/YY and DD.MM.YY for these three
// countries.
constexpr CountrySettings kDayFirst{1, '-', ':'};
constexpr CountrySettings kMonthFirst{0, '/', ':'};
constexpr CountrySettings kYearFirst{2, '.', '.'};

TEST(ParseDate, TheCountrysOrderAndIso) {
  struct Case {
    const char* text;
    CountrySettings country;
    int year, month, day;  // as in the entry record
  };
  // Month and day count from 0, so 15-01-88 gives 88, 0, 14. The year-first country still reads
  // 03-04-99 day first, as 3 April: month 3, day 2. 29-02-04 passes because 1904 is a leap year.
  const Case cases[] = {
      {"15-01-88", kDayFirst, 88, 0, 14},     {"15/1/1988", kDayFirst, 88, 0, 14},
      {"1988-01-15", kDayFirst, 88, 0, 14},   {" 15.01.88 ", kDayFirst, 88, 0, 14},
      {"01/15/88", kMonthFirst, 88, 0, 14},   {"1-15-1988", kMonthFirst, 88, 0, 14},
      {"1988-01-15", kMonthFirst, 88, 0, 14}, {"15.01.88", kYearFirst, 88, 0, 14},
      {"1988.1.15", kYearFirst, 88, 0, 14},   {"03-04-99", kYearFirst, 99, 3, 2},
      {"29-02-04", kDayFirst, 4, 1, 28},      {"01-01-1900", kDayFirst, 0, 0, 0},
      {"31-12-99", kDayFirst, 99, 11, 30},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto date = parse_date(c.text, c.country, error);
    // ASSERT, not EXPECT, because the checks below dereference date.
    ASSERT_TRUE(date) << c.text << ": " << error;
    EXPECT_EQ(date->year, c.year) << c.text;
    EXPECT_EQ(date->month, c.month) << c.text;
    EXPECT_EQ(date->day, c.day) << c.text;
  }
}

TEST(ParseDate, BadDatesSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. 15-01-988 does have three
  // parts, so its message is about the digits and not about the form.
  const Case cases[] = {
      {"1899-12-31", "the year 1899 lies outside 1900-1999"},
      {"2000-01-01", "the year 2000 lies outside 1900-1999"},
      {"29-02-00", "there is no day 29 in month 2 of 1900"},
      {"31-04-88", "there is no day 31 in month 4 of 1988"},
      {"15-13-88", "there is no month 13"},
      {"00-01-88", "there is no day 00 in month 1 of 1988"},
      {"15-01-988", "'15-01-988' is not a date: day and month take 1 or 2 digits, the year 2 or 4"},
      {"15-01", "'15-01' is not a date (DD-MM-YY, or YYYY-MM-DD)"},
      {"tomorrow", "'tomorrow' is not a date (DD-MM-YY, or YYYY-MM-DD)"},
      {"15--01-88", "'15--01-88' is not a date (DD-MM-YY, or YYYY-MM-DD)"},
      {"", "'' is not a date (DD-MM-YY, or YYYY-MM-DD)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(parse_date(c.text, kDayFirst, error), std::nullopt) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A year-first country writes its date lines day first: so they are read.
  std::string error;
  // Only a four-digit first part selects the ISO form, so 99 is taken as the day, 04 as the month
  // and 03 as the year 1903.
  EXPECT_EQ(parse_date("99-04-03", kYearFirst, error), std::nullopt);
  EXPECT_EQ(error, "there is no day 99 in month 4 of 1903: a date is DD.MM.YY, or YYYY-MM-DD");
  EXPECT_EQ(parse_date("1999", kYearFirst, error), std::nullopt);
  EXPECT_EQ(error, "'1999' is not a date (DD.MM.YY, or YYYY-MM-DD)");
  EXPECT_EQ(parse_date("4/3", kMonthFirst, error), std::nullopt);
  EXPECT_EQ(error, "'4/3' is not a date (MM/DD/YY, or YYYY-MM-DD)");
}

TEST(ParseTime, HalfHoursOnly) {
  struct Case {
    const char* text;
    int hour, minute;  // -1: refused
    const char* error;
  };
  // Three refusals are told apart: a text not shaped like a time (9:3 has one minute digit), a
  // time outside the day (24:00) and a real time off the half hour (09:15).
  const Case cases[] = {
      {"09:30", 9, 30, ""},
      {"9:00", 9, 0, ""},
      {"23.30", 23, 30, ""},
      {"00:00", 0, 0, ""},
      {"09:15", -1, 0, "the time 09:15 is off the half hour: diary entries lie on :00 or :30"},
      {"24:00", -1, 0, "'24:00' is not a time of day"},
      {"12:60", -1, 0, "'12:60' is not a time of day"},
      {"9:3", -1, 0, "'9:3' is not a time (HH:MM)"},
      {"930", -1, 0, "'930' is not a time (HH:MM)"},
      {"noon", -1, 0, "'noon' is not a time (HH:MM)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto time = parse_time(c.text, kDayFirst, error);
    if (c.hour < 0) {
      EXPECT_EQ(time, std::nullopt) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(time) << c.text << ": " << error;
    EXPECT_EQ(time->hour, c.hour) << c.text;
    EXPECT_EQ(time->minute, c.minute) << c.text;
  }
}

TEST(ParseText, CodePage437AndAtMost64Bytes) {
  std::string error;
  // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
  // and the b and e of "ber" are hex digits.
  EXPECT_EQ(parse_text("Caf\u00e9 \u00fcber", error), std::string("Caf\x82 \x81"
                                                                  "ber"));
  EXPECT_EQ(parse_text(std::string(64, 'x'), error), std::string(64, 'x'));
  // 32 characters of two UTF-8 bytes each are 32 bytes of code page 437.
  std::string accents;
  for (int i = 0; i < 32; ++i) accents += "\u00e9";
  EXPECT_EQ(parse_text(accents, error), std::string(32, '\x82'));

  struct Case {
    std::string text;
    const char* error;
  };
  // Of several characters that are lacking, the first is named: U+65E5, not the U+1F600 after it.
  // \xE9 opens a three-byte UTF-8 sequence that does not follow, and \x80 is a continuation byte
  // without a lead.
  const Case cases[] = {
      {std::string(65, 'x'), "the text is 65 characters long; the diary keeps at most 64"},
      {"price 5\u20ac",
       "the text holds '\u20ac' (U+20AC), which the handheld's character set (code page 437) "
       "lacks"},
      {"caf\u00e9 \u65e5\U0001F600",
       "the text holds '\u65e5' (U+65E5), which the handheld's character set (code page 437) "
       "lacks"},
      {"smile \U0001F600",
       "the text holds '\U0001F600' (U+1F600), which the handheld's character set (code page "
       "437) lacks"},
      {"caf\xE9", "the text holds the byte \\xE9, which is no UTF-8"},
      {"x\x80y", "the text holds the byte \\x80, which is no UTF-8"},
      {"", "the text is empty"},
      {"two\nlines", "the text holds a control character (a line break or tab)"},
      {"a\ttab", "the text holds a control character (a line break or tab)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_text(c.text, error), std::nullopt) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ParseAlarm, ZeroTo59MinutesEarly) {
  std::string error;
  EXPECT_EQ(parse_alarm(0, error), 1);
  EXPECT_EQ(parse_alarm(15, error), 16);
  EXPECT_EQ(parse_alarm(59, error), 60);
  EXPECT_EQ(parse_alarm(60, error), std::nullopt);
  EXPECT_EQ(error, "an alarm is 0 to 59 minutes early, not 60");
  // Minutes plus one would make -1 the byte 0, below the 1 to 60 that accepted alarms give.
  EXPECT_EQ(parse_alarm(-1, error), std::nullopt);
}

}  // namespace
}  // namespace kesto::tallymate
