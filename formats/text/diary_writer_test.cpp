#include "formats/text/diary_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "formats/text/text_diary_fixture.h"

namespace kesto::testing {
namespace {

const std::vector<Entry> kWorkedExample = {
    {87, 2, 11, 9, 0, 0, "Staff meeting"},
    {87, 2, 11, 12, 30, 1, "Budget review"},
    {87, 2, 11, 15, 0, 16, "Dentist"},
    {87, 2, 12, 10, 30, 0, "Call the bank"},
};

std::string write_all(DiaryState& d, const std::vector<Entry>& entries) {
  EXPECT_EQ(d.create_pc_file(), Status{});
  for (const Entry& f : entries) EXPECT_TRUE(d.write(f).ok());
  return d.close_and_read();
}

TEST(DiaryWriter, WorkedExampleByteForByte) {
  DiaryState d(country(1, '/'));
  const std::string file = write_all(d, kWorkedExample);
  EXPECT_EQ(file,
            "12/03/87 Thu\r\n"
            "  09:00 Staff meeting\r\n"
            "  12:30 Budget review(A)\r\n"
            "  15:00 Dentist(A)15\r\n"
            "13/03/87 Fri\r\n"
            "  10:30 Call the bank\r\n");
  const std::string fourth =
      "\x20\x20\x31\x35\x3A\x30\x30\x20\x44\x65\x6E\x74\x69\x73\x74"
      "\x28\x41\x29\x31\x35\x0D\x0A";
  ASSERT_EQ(fourth.size(), 22u);
  const std::size_t at = file.find("  15:00");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(file.substr(at, 22), fourth);
}

TEST(DiaryWriter, DateLineFollowsDateOrderAndSeparator) {
  struct Case {
    CountrySettings c;
    std::string line;
  };
  const Case cases[] = {
      {country(0, '-'), "03-12-87 Thu\r\n"},
      {country(1, '/'), "12/03/87 Thu\r\n"},
      {country(1, '.', '.'), "12.03.87 Thu\r\n"},
      // A year-first country still gets the day first.
      {country(2, '-'), "12-03-87 Thu\r\n"},
  };
  for (const Case& k : cases) {
    DiaryState d(k.c);
    const std::string file = write_all(d, {kWorkedExample[0]});
    EXPECT_EQ(file, k.line + "  09:00 Staff meeting\r\n") << int{k.c.date_order};
  }
}

TEST(DiaryWriter, EntryLinesAlwaysUseColon) {
  DiaryState d(country(1, '.', '.'));
  const std::string file = write_all(d, {{87, 2, 11, 10, 30, 0, "Call"}});
  EXPECT_EQ(file, "12.03.87 Thu\r\n  10:30 Call\r\n");
}

TEST(DiaryWriter, WeekdaysAreEnglishInEveryLanguage) {
  for (std::uint8_t language : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    DiaryState d(country(1, '/'), language);
    const std::string file = write_all(d, {{88, 1, 28, 8, 0, 0, "a"},
                                           {0, 2, 0, 8, 0, 0, "b"},
                                           {99, 11, 30, 8, 0, 0, "c"},
                                           {0, 0, 0, 8, 0, 0, "d"}});
    EXPECT_EQ(file,
              "29/02/88 Mon\r\n  08:00 a\r\n"
              "01/03/00 Thu\r\n  08:00 b\r\n"
              "31/12/99 Fri\r\n  08:00 c\r\n"
              "01/01/00 Mon\r\n  08:00 d\r\n")
        << "language " << int{language};
  }
}

TEST(DiaryWriter, DayOfWeekMatchesCivilCalendarFor1900To1999) {
  int checked = 0;
  for (int year = 0; year <= 99; ++year) {
    for (int month = 0; month < 12; ++month) {
      const int length = days_in_month(year, month);
      for (int day = 0; day < length; ++day) {
        DiaryDate date;
        date.year = static_cast<std::int8_t>(year);
        date.month = static_cast<std::int8_t>(month);
        date.day = static_cast<std::int8_t>(day);
        ASSERT_EQ(day_of_week(date), civil_weekday(1900 + year, month + 1u, day + 1u))
            << year << "-" << month << "-" << day;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 36524);  // 100 years, 24 leap days
}

DiaryDate date_of(int year, int month, int day) {
  DiaryDate date;
  date.year = static_cast<std::int8_t>(year);
  date.month = static_cast<std::int8_t>(month);
  date.day = static_cast<std::int8_t>(day);
  return date;
}

TEST(DiaryWriter, DayOfWeekOfOutOfRangeRecordsStaysInsideTheTable) {
  // Months past December count the twelve months only: month 12 day 0 is the
  // day after 31 December, and any larger month gives the same.
  EXPECT_EQ(day_of_week(date_of(87, 12, 0)), day_of_week(date_of(88, 0, 0)));
  for (int month = 13; month <= 255; ++month) {
    ASSERT_EQ(day_of_week(date_of(87, month, 0)), day_of_week(date_of(87, 12, 0))) << month;
  }
  // A day past the month's end runs on into the next month.
  EXPECT_EQ(day_of_week(date_of(87, 3, 30)), day_of_week(date_of(87, 4, 0)));
  // Years of 100 or more continue the calendar (every fourth year leap),
  // which agrees with the civil one up to 2099.
  for (int year = 100; year <= 199; ++year) {
    ASSERT_EQ(day_of_week(date_of(year, 0, 0)), civil_weekday(1900 + year, 1, 1)) << year;
    ASSERT_EQ(day_of_week(date_of(year, 2, 0)), civil_weekday(1900 + year, 3, 1)) << year;
  }
  for (int year = 0; year <= 255; ++year) {
    const int w = day_of_week(date_of(year, 255, 255));
    ASSERT_GE(w, 0);
    ASSERT_LE(w, 6);
  }
}

TEST(DiaryWriter, AlarmMarks) {
  struct Case {
    std::uint8_t alarm;
    std::string mark;
  };
  const Case cases[] = {{0, ""}, {1, "(A)"}, {2, "(A)01"}, {16, "(A)15"}, {60, "(A)59"}};
  for (const Case& k : cases) {
    const std::vector<std::uint8_t> e = make_entry({87, 2, 11, 9, 0, k.alarm, "Call"});
    std::uint8_t place[5] = {'?', '?', '?', '?', '?'};
    const int n = append_alarm_mark(e.data(), place, k.alarm - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(place), static_cast<std::size_t>(n)), k.mark);

    DiaryState d;
    EXPECT_EQ(write_all(d, {{87, 2, 11, 9, 0, k.alarm, "Call"}}),
              "12/03/87 Thu\r\n  09:00 Call" + k.mark + "\r\n")
        << k.alarm;
  }
}

// Bytes that the file layer reads as structure (LF ends a line, CR is
// dropped, Ctrl-Z ends the file) never reach the file: each is written as a
// space, and the entry is reported once, with its text as it came.
TEST(DiaryWriter, StructureBytesInATextAreWrittenAsSpacesWithAWarning) {
  struct Case {
    std::string text;
    std::string written;
    std::string logged;  // the printable input of the report
  };
  const Case cases[] = {
      {"Lunch\x1a"
       "at one",
       "Lunch at one", "Lunch.at one"},
      {"two\nlines", "two lines", "two.lines"},
      {"cr\rhere", "cr here", "cr.here"},
      {"\r\n\x1a", "   ", "..."},
      {"end\n", "end ", "end."},
  };
  for (const Case& k : cases) {
    DiaryState d;
    const std::string file =
        write_all(d, {{87, 2, 11, 9, 0, 1, k.text}, {87, 2, 11, 10, 0, 0, "after"}});
    EXPECT_EQ(file, "12/03/87 Thu\r\n  09:00 " + k.written + "(A)\r\n  10:00 after\r\n")
        << k.logged;
    EXPECT_EQ(d.session().log.warning_count(), 1) << k.logged;
    EXPECT_EQ(d.session().log.error_count(), 0);
    EXPECT_EQ(d.log(), k.logged + "\r\n*** WARNING *** Bad entry format\r\n");
  }
}

TEST(DiaryWriter, OtherControlBytesAndTabsAreWrittenUnchanged) {
  DiaryState d;
  const std::string text("a\tb\x01\x1b\x7f\xff\0z", 9);
  EXPECT_EQ(write_all(d, {{87, 2, 11, 9, 0, 0, text}}), "12/03/87 Thu\r\n  09:00 " + text + "\r\n");
  EXPECT_EQ(d.session().log.warning_count(), 0);
  EXPECT_EQ(d.log(), "");
}

// The reader wants every time under a date line later than the one before,
// so an entry that is not later than the last one written under the current
// date line gets a date line of its own.
TEST(DiaryWriter, EntryNotLaterThanThePreviousStartsANewDateLine) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    std::string file;
  };
  const Case cases[] = {
      {"same time twice",
       {{87, 2, 11, 9, 0, 0, "a"}, {87, 2, 11, 9, 0, 0, "b"}},
       "12/03/87 Thu\r\n  09:00 a\r\n12/03/87 Thu\r\n  09:00 b\r\n"},
      {"earlier time",
       {{87, 2, 11, 10, 30, 0, "a"}, {87, 2, 11, 10, 0, 0, "b"}, {87, 2, 11, 11, 0, 0, "c"}},
       "12/03/87 Thu\r\n  10:30 a\r\n12/03/87 Thu\r\n  10:00 b\r\n  11:00 c\r\n"},
      {"three at one time",
       {{87, 2, 11, 9, 0, 0, "a"}, {87, 2, 11, 9, 0, 0, "b"}, {87, 2, 11, 9, 0, 0, "c"}},
       "12/03/87 Thu\r\n  09:00 a\r\n12/03/87 Thu\r\n  09:00 b\r\n12/03/87 Thu\r\n  09:00 c\r\n"},
      // Times the reader refuses (minute 15, hour 24) count like any other:
      // the times under one date line still rise.
      {"times the reader refuses",
       {{87, 2, 11, 9, 0, 0, "a"},
        {87, 2, 11, 9, 15, 0, "b"},
        {87, 2, 11, 9, 30, 0, "c"},
        {87, 2, 11, 24, 0, 0, "d"},
        {87, 2, 11, 23, 30, 0, "e"}},
       "12/03/87 Thu\r\n  09:00 a\r\n  09:15 b\r\n  09:30 c\r\n  24:00 d\r\n"
       "12/03/87 Thu\r\n  23:30 e\r\n"},
      // The reader compares signed bytes: hour 200 comes before hour 0.
      {"hours of 128 or more",
       {{87, 2, 11, 200, 0, 0, "a"}, {87, 2, 11, 0, 0, 0, "b"}, {87, 2, 11, 200, 0, 0, "c"}},
       "12/03/87 Thu\r\n  D0:00 a\r\n  00:00 b\r\n12/03/87 Thu\r\n  D0:00 c\r\n"},
      {"new day resets the order",
       {{87, 2, 11, 9, 0, 0, "a"}, {87, 2, 12, 9, 0, 0, "b"}, {87, 2, 12, 9, 30, 0, "c"}},
       "12/03/87 Thu\r\n  09:00 a\r\n13/03/87 Fri\r\n  09:00 b\r\n  09:30 c\r\n"},
  };
  for (const Case& k : cases) {
    DiaryState d;
    EXPECT_EQ(write_all(d, k.entries), k.file) << k.label;
    EXPECT_EQ(d.session().log.warning_count(), 0) << k.label;
  }
}

TEST(DiaryWriter, DateLineAtEveryChangeOfDate) {
  DiaryState d;
  EXPECT_EQ(write_all(d, {{87, 2, 11, 9, 0, 0, "a"},
                          {87, 2, 11, 10, 0, 0, "b"},
                          {87, 2, 11, 11, 0, 0, "c"},
                          {87, 2, 12, 9, 0, 0, "d"}}),
            "12/03/87 Thu\r\n  09:00 a\r\n  10:00 b\r\n  11:00 c\r\n13/03/87 Fri\r\n  09:00 d\r\n");

  // Unsorted blocks are not sorted: one day may get two date lines.
  DiaryState u;
  EXPECT_EQ(
      write_all(u,
                {{87, 2, 11, 9, 0, 0, "a"}, {87, 2, 12, 9, 0, 0, "b"}, {87, 2, 11, 10, 0, 0, "c"}}),
      "12/03/87 Thu\r\n  09:00 a\r\n13/03/87 Fri\r\n  09:00 b\r\n12/03/87 Thu\r\n"
      "  10:00 c\r\n");
}

TEST(DiaryWriter, EachFileStartsWithADateLine) {
  DiaryState d;
  EXPECT_EQ(write_all(d, {{87, 2, 11, 9, 0, 0, "a"}}), "12/03/87 Thu\r\n  09:00 a\r\n");
  reset_last_date(d.writer.date);
  EXPECT_EQ(write_all(d, {{87, 2, 11, 10, 0, 0, "b"}}), "12/03/87 Thu\r\n  10:00 b\r\n");

  // Even a record whose date bytes all read as "none" gets its date line.
  reset_last_date(d.writer.date);
  const std::string file = write_all(d, {{255, 255, 255, 9, 0, 0, "c"}});
  ASSERT_EQ(file.size(), 14u + 11u);
  EXPECT_EQ(file.substr(0, 9), "I6/I6/I5 ");
  EXPECT_EQ(file.substr(12), "\r\n  09:00 c\r\n");
}

TEST(DiaryWriter, WritesFieldsWithoutRangeChecks) {
  DiaryState d;
  EXPECT_EQ(write_all(d, {{100, 12, 40, 25, 61, 0, "odd"}}),
            // Month 12 runs past December: the 41st day after 31 December 2000,
            // 10 February 2001, was a Saturday.
            "41/13/:0 Sat\r\n  25:61 odd\r\n");
}

TEST(DiaryWriter, TextBytesAndTrailingBlanksAreKept) {
  DiaryState d;
  const std::string text =
      "Caf\x82 \x81"
      "ber  ";
  EXPECT_EQ(write_all(d, {{87, 2, 11, 9, 0, 16, text}}),
            "12/03/87 Thu\r\n  09:00 " + text + "(A)15\r\n");
}

// Lines of 256 bytes or more are refused by the file layer as a failed
// write; the date line before them stands in the file.
TEST(DiaryWriter, LongestEntryLines) {
  struct Case {
    int text_length;
    std::uint8_t alarm;
    bool written;
  };
  const Case cases[] = {{247, 0, true},  {248, 0, false},  {244, 1, true},  {245, 1, false},
                        {242, 16, true}, {243, 16, false}, {255, 60, false}};
  for (const Case& k : cases) {
    DiaryState d;
    ASSERT_EQ(d.create_pc_file(CreateKind::in_place), Status{});
    const Status result = d.write({87, 2, 11, 9, 0, k.alarm, std::string(k.text_length, 'x')});
    const std::string file = d.close_and_read();
    if (k.written) {
      EXPECT_TRUE(result.ok()) << k.text_length;
      EXPECT_EQ(file.size(), 14u + 8 + k.text_length +
                                 (k.alarm == 0   ? 0
                                  : k.alarm == 1 ? 3
                                                 : 5) +
                                 2);
    } else {
      // No DOS error behind it: nothing shows on the console.
      EXPECT_EQ(result, Status::abort(FILE_FAILED)) << k.text_length;
      EXPECT_EQ(d.fixture.platform.err, "");
      EXPECT_EQ(file, "12/03/87 Thu\r\n") << k.text_length;
    }
  }
}

TEST(DiaryWriter, FailedDateLineWritesNoEntryLine) {
  DiaryState d;
  d.fixture.platform.short_write(1);
  ASSERT_EQ(d.create_pc_file(CreateKind::in_place), Status{});
  EXPECT_EQ(d.write(kWorkedExample[0]), Status::abort(FILE_DISK_FULL, 8));
  // Half of the 14 bytes (the date line and CR LF) reached the disk, and
  // nothing after them.
  EXPECT_EQ(d.close_and_read(), "12/03/8");
}

TEST(DiaryWriter, FailedEntryLineReturnsTheFileError) {
  DiaryState d;
  d.fixture.platform.fail_file_call(FileCall::write, 2, EIO);
  ASSERT_EQ(d.create_pc_file(CreateKind::in_place), Status{});
  EXPECT_EQ(d.write(kWorkedExample[0]), Status::abort(FILE_FAILED, 31));
  EXPECT_EQ(d.close_and_read(), "12/03/87 Thu\r\n");
}

}  // namespace
}  // namespace kesto::testing
