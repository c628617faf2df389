/*
 * Feeds literal text lines to the diary line parser and compares the records, the date state and
 * the log with expected values. The tests build a DiaryState, which carries the reader, the record
 * buffer and the session log, and usually parse a date line first, because an entry takes its date
 * from the last accepted date line and must be later than the last accepted time. That state lasts
 * from one parse call to the next, so the order of lines within a test matters, and the
 * table-driven tests make a new DiaryState for each case. The LineScanner tests go below the
 * parser and call start_scan and next_token directly.
 */
#include "formats/text/diary_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/text/diary_reader_internal.h"
#include "formats/text/text_diary_fixture.h"

namespace kesto::testing {
namespace {

const std::string kError = "*** ERROR *** ";
const std::string kWarning = "*** WARNING *** ";

// The log pair of one report: the printable line, then prefix and message.
std::string pair(const std::string& line, const std::string& prefix, const std::string& message) {
  // Both lines end in CR LF, so the expected log of several reports is simply their pairs joined
  // in order.
  return line + "\r\n" + prefix + message + "\r\n";
}

// Month and day are stored from zero, so 12 March is month 2, day 11. The alarm is stored as
// minutes early plus one, which leaves 0 for no alarm.
void expect_record(const std::uint8_t* e, const Entry& f) {
  EXPECT_EQ(std::size_t{e[ENTRY_TEXT_LENGTH]}, f.text.size());
  EXPECT_EQ(e[ENTRY_YEAR], f.year);
  EXPECT_EQ(e[ENTRY_MONTH], f.month);
  EXPECT_EQ(e[ENTRY_DAY], f.day);
  EXPECT_EQ(e[ENTRY_HOUR], f.hour);
  EXPECT_EQ(e[ENTRY_MINUTE], f.minute);
  EXPECT_EQ(e[ENTRY_ALARM], f.alarm);
  EXPECT_EQ(entry_text(e), f.text);
}

// Parses the lines into a block and gives the block's records.
std::vector<std::vector<std::uint8_t>> read_lines(DiaryState& d,
                                                  const std::vector<std::string>& lines) {
  std::vector<std::vector<std::uint8_t>> records;
  for (const std::string& line : lines) {
    // Date lines, blank lines and refused entries give 0 and add nothing, so an index into the
    // result counts accepted entries, not input lines.
    const int n = d.parse(line);
    // The bytes are copied out at once because the next parse may write its own record at the same
    // place.
    if (n > 0) records.emplace_back(d.place, d.place + n);
  }
  return records;
}

TEST(DiaryReader, WorkedExample) {
  DiaryState d(country(1, '/'));
  // The two date lines give no record, so six lines yield four. "(A)" alone is stored as alarm 1
  // and "(A)15" as 16, with the mark removed from the text.
  const auto records =
      read_lines(d, {"12/03/87 Thu", "  09:00 Staff meeting", "  12:30 Budget review(A)",
                     "  15:00 Dentist(A)15", "13/03/87 Fri", "  10:30 Call the bank"});
  // ASSERT rather than EXPECT: with fewer records the indexing below would run past the end of the
  // vector.
  ASSERT_EQ(records.size(), 4u);
  expect_record(records[0].data(), {87, 2, 11, 9, 0, 0, "Staff meeting"});
  expect_record(records[1].data(), {87, 2, 11, 12, 30, 1, "Budget review"});
  expect_record(records[2].data(), {87, 2, 11, 15, 0, 16, "Dentist"});
  expect_record(records[3].data(), {87, 2, 12, 10, 30, 0, "Call the bank"});
  // 7 head bytes plus the 7 letters of "Dentist"; the mark "(A)15" takes no room in the record.
  EXPECT_EQ(records[2].size(), 14u);
  EXPECT_EQ(d.log(), "");
}

// With this country the first number is the month: "03-12-87" gives month 3 - 1 = 2 and day 12 - 1
// = 11, the same date that "12/03/87" gives when the day comes first.
TEST(DiaryReader, MonthFirstDateLine) {
  DiaryState d(country(0, '-'));
  const auto records = read_lines(d, {"03-12-87 Thu", "  09:00 Staff meeting"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0].data(), {87, 2, 11, 9, 0, 0, "Staff meeting"});
}

// A text date has its year last even for this country, and the day is taken from the first number:
// 13 gives day 12, and 03 gives month 2.
TEST(DiaryReader, YearFirstCountryReadsDayFirst) {
  DiaryState d(country(2, '/'));
  const auto records = read_lines(d, {"13/03/87", "  10:30 x"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0].data(), {87, 2, 12, 10, 30, 0, "x"});
}

TEST(DiaryReader, HandTypedForm) {
  DiaryState d(country(1, '/'));
  // "-" is accepted although the country's separator is "/". The blanks around ":" make
  // scan_usual_time decline the line, so this goes through the three next_token calls, which skip
  // blanks; the tab has already become a space.
  const auto records = read_lines(d, {"13-3-87", "\t10 : 30 Call the bank"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0].data(), {87, 2, 12, 10, 30, 0, "Call the bank"});
  EXPECT_EQ(d.log(), "");
}

// The expected month and day count from zero. Refused lines leave these fields at their defaults,
// which are then not compared.
struct DateCase {
  std::string line;
  bool valid;
  int year = 0, month = 0, day = 0;
};

TEST(DiaryReader, DateLines) {
  // Only the first five tokens decide, so matter after the year is ignored. "12//03/87" fails
  // because its third token is a separator, "12/03" because the line ends there, and "123/03/87"
  // and "12/03/1987" because three digits in a row are no number. Year 0 has no 29 February here,
  // while years 4 and 88 do.
  const DateCase cases[] = {
      {"12/03/87 Thu", true, 87, 2, 11},
      {"12/03/87 Mon", true, 87, 2, 11},  // the weekday is not checked
      {"12/03/87 a word 12 34", true, 87, 2, 11},
      {"12/03/87", true, 87, 2, 11},
      {"1/1/0", true, 0, 0, 0},
      {"29/02/88", true, 88, 1, 28},
      {"29/02/04", true, 4, 1, 28},
      {"28/02/00", true, 0, 1, 27},
      {"31/12/99", true, 99, 11, 30},
      {"31/01/87", true, 87, 0, 30},
      {"12-03/87", true, 87, 2, 11},
      {"12/03/1987", false},
      {"29/02/00", false},
      {"29/02/87", false},
      {"31/04/87", false},
      {"30/02/88", false},
      {"32/01/87", false},
      {"00/03/87", false},
      {"12/00/87", false},
      {"12/13/87", false},
      {"12.03.87", false},  // "." is a time separator here
      {"12/03", false},
      {"12//03/87", false},
      {"123/03/87", false},
      {"10:00 Staff meeting", false},  // an entry typed without indentation
      {"Thu 12/03/87", false},
  };
  for (const DateCase& k : cases) {
    DiaryState d(country(1, '/'));
    // A valid date before: a rejected line must leave it current.
    ASSERT_EQ(d.parse("01/01/50"), 0);
    // A date line gives no record whether it is accepted or not, so the outcome has to be read
    // from the date state and the log.
    EXPECT_EQ(d.parse(k.line), 0) << k.line;
    const DiaryDate& date = d.reader.date;
    if (k.valid) {
      EXPECT_EQ(date.year, k.year) << k.line;
      EXPECT_EQ(date.month, k.month) << k.line;
      EXPECT_EQ(date.day, k.day) << k.line;
      EXPECT_EQ(d.log(), "") << k.line;
    } else {
      // 50, 0, 0 is the earlier 01/01/50: the parser stores year, month and day together, after
      // the checks, so a refused line cannot leave a half-changed date.
      EXPECT_EQ(date.year, 50) << k.line;
      EXPECT_EQ(date.month, 0) << k.line;
      EXPECT_EQ(date.day, 0) << k.line;
      EXPECT_EQ(d.log(), pair(k.line, kError, "Invalid Date")) << k.line;
    }
  }
}

TEST(DiaryReader, RejectedDateLineKeepsPreviousDateForEntries) {
  DiaryState d;
  // The last time survives the refused date line too: "11:00 b" is accepted because it is later
  // than 10:00, not because the time order was restarted.
  const auto records = read_lines(d, {"12/03/87", "  10:00 a", "31/04/87", "  11:00 b"});
  ASSERT_EQ(records.size(), 2u);
  expect_record(records[1].data(), {87, 2, 11, 11, 0, 0, "b"});
}

TEST(DiaryReader, Times) {
  struct Case {
    std::vector<std::string> lines;  // after the date line 12/03/87
    std::vector<int> accepted;       // hour * 100 + minute of each record
    int errors;
  };
  // A time must be on the hour or half hour and strictly later than the last accepted one. After a
  // date line the last hour is -1, so even "0:0" is later. "10:3" has the right shape but is
  // refused because its minute is 3, while "10:300" fails on shape, its minute being no number.
  const Case cases[] = {
      {{"  10:00 a", "  10:00 b"}, {1000}, 1},
      {{"  10:15 a"}, {}, 1},
      {{"  24:00 a"}, {}, 1},
      {{"  23:30 a"}, {2330}, 0},
      {{"  0:0 a"}, {0}, 0},
      {{"  11:00 a", "  10:30 b", "  11:30 c"}, {1100, 1130}, 1},
      {{"  10:30 a", "  10:00 b"}, {1030}, 1},
      // A rejected time leaves the last accepted one in force.
      {{"  10:00 a", "  12:15 b", "  11:00 c"}, {1000, 1100}, 1},
      {{"  10:00 a", "  23:45 b", "  11:00 c"}, {1000, 1100}, 1},
      {{"  10.30 a"}, {1030}, 0},  // "." is a time separator under "/"
      {{"  10-30 a"}, {}, 1},
      {{"  10 30 a"}, {}, 1},
      {{"  100:00 a"}, {}, 1},
      {{"  10:"}, {}, 1},
      {{"  :30 a"}, {}, 1},
      {{"  10:300"}, {}, 1},
      // The writer's own form at the end of the line, against a tab, a
      // third digit and a text right after the minute.
      {{"  10:30"}, {1030}, 0},
      {{"\t10:30 a"}, {1030}, 0},
      {{"  10:305 a"}, {}, 1},
      {{"  10:30x"}, {1030}, 0},
      {{"  10:3 a"}, {}, 1},
      {{"\x80"
        "10:00 a"},
       {},
       1},  // a byte of 80h or above opens an entry line
  };
  for (const Case& k : cases) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    std::vector<int> accepted;
    for (const auto& r : read_lines(d, k.lines)) {
      // 23:30 becomes 2330. Midnight becomes 0 and still adds an element, so it differs from a
      // line that gave no record.
      accepted.push_back(r[ENTRY_HOUR] * 100 + r[ENTRY_MINUTE]);
    }
    EXPECT_EQ(accepted, k.accepted) << k.lines[0];
    EXPECT_EQ(d.session().log.error_count(), k.errors) << k.lines[0];
  }
}

TEST(DiaryReader, SecondDateLineRestartsTimeOrder) {
  DiaryState d;
  // An accepted date line sets the last time back to none even when it repeats the same date, so
  // 09:00 may follow 15:00.
  const auto records = read_lines(d, {"12/03/87", "  15:00 a", "12/03/87", "  09:00 b"});
  ASSERT_EQ(records.size(), 2u);
  expect_record(records[1].data(), {87, 2, 11, 9, 0, 0, "b"});
  EXPECT_EQ(d.log(), "");
}

TEST(DiaryReader, BlankLines) {
  DiaryState d;
  // The check for a date comes before the check for blanks, so a line of blanks is an error here
  // but is passed over silently once a date is in force. An empty line would return before either
  // check.
  EXPECT_EQ(d.parse("   "), 0);
  EXPECT_EQ(d.parse("12/03/87"), 0);
  EXPECT_EQ(d.parse("  \t  "), 0);
  EXPECT_EQ(d.session().log.error_count(), 1);
  EXPECT_EQ(d.log(), pair("   ", kError, "No date for this entry"));
}

TEST(DiaryReader, TextStart) {
  struct Case {
    std::string line;
    std::string text;
  };
  // An entry with no text is stored as a single space of length 1, so a record has at least one
  // text byte. One space after the minute is dropped as the separator, and a tab counts as that
  // space because tabs are replaced before the scan.
  const Case cases[] = {
      {"  10:00", " "},  // nothing after the minutes
      {"  10:00 ", " "},
      {"  10:00  two", " two"},  // a second space belongs to the text
      {"  10:00x", "x"},
      {"  10:00\tLunch\twith Bob", "Lunch with Bob"},
      {"  10:00 trailing  ", "trailing  "},
      {"  10:00 \x82t\xe9", "\x82t\xe9"},
  };
  for (const Case& k : cases) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    const int n = d.parse(k.line);
    EXPECT_EQ(n, static_cast<int>(7 + k.text.size())) << k.line;
    EXPECT_EQ(entry_text(d.place), k.text) << k.line;
    EXPECT_EQ(d.log(), "") << k.line;
  }
}

TEST(DiaryReader, LongTextIsCutTo64WithAWarning) {
  // 64 and 65 lie on either side of the limit: the first is kept whole without a warning, the
  // second loses one character and gets one. The prefix "  10:00 " is 8 bytes, so 248 makes a line
  // of 256.
  for (int length : {63, 64, 65, 70, 200, 248}) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string line = "  10:00 " + text;
    const int kept = length < 64 ? length : 64;
    // The record is complete even though the report overwrites the line.
    EXPECT_EQ(d.parse(line), 7 + kept) << length;
    expect_record(d.place, {87, 2, 11, 10, 0, 0, text.substr(0, kept)});
    EXPECT_EQ(d.session().log.warning_count(), length > 64 ? 1 : 0);
    // A 256-byte line is one more than a log line can hold; the log keeps
    // its first 255 bytes.
    const std::string logged = line.substr(0, 255);
    EXPECT_EQ(d.log(), length > 64 ? pair(logged, kWarning, "Text truncated") : "") << length;
  }
}

// A cut must not leave at the end of the text what would read back as an
// alarm mark the entry does not have: the kept text stops before it.
TEST(DiaryReader, ACutTextNeverEndsInAMarkOfAnAlarmItLacks) {
  // 61 characters plus the three of "(A)" make exactly 64, so the mark is the last thing that fits
  // before the cut.
  const std::string x61(61, 'x');
  struct Case {
    const char* label;
    std::string text;    // of the line
    std::uint8_t alarm;  // read from the line
    std::string kept;
  };
  // The filler lengths place the cut right after the mark: 60 + "(a)5" and 59 + "(A)05" are both
  // 64. In the case with blanks, 56 + 2 + "(A) 7 " is 64, and trimming goes back to the 58
  // characters before the mark. In the last case the final "(A)05" gives alarm 5 + 1 = 6, so
  // trimming is skipped and the earlier "(A)" stays.
  const Case cases[] = {
      {"bare mark at the cut", x61 + "(A)tail", 0, x61},
      {"mark and one digit", std::string(60, 'x') + "(a)5 and more", 0, std::string(60, 'x')},
      {"mark and two digits", std::string(59, 'x') + "(A)05 more", 0, std::string(59, 'x')},
      {"mark and blanks", std::string(56, 'x') + "  (A) 7  x", 0, std::string(56, 'x') + "  "},
      {"mark of 60 minutes or more", std::string(59, 'x') + "(A)99 more", 0, std::string(59, 'x')},
      {"marks after marks", std::string(55, 'x') + "(A)(A)(A)ok", 0, std::string(55, 'x')},
      // Other matter after the last mark within the cut: nothing more is lost.
      {"mark followed by a word", std::string(55, 'x') + "(A) at 5pm, more", 0,
       std::string(55, 'x') + "(A) at 5p"},
      // With an alarm the writer puts the entry's own mark after the text,
      // which the reader then takes: the cut text stays as it is.
      {"entry with an alarm", x61 + "(A)tail(A)05", 6, x61 + "(A)"},
  };
  for (const Case& k : cases) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    EXPECT_EQ(d.parse("  10:00 " + k.text), static_cast<int>(7 + k.kept.size())) << k.label;
    expect_record(d.place, {87, 2, 11, 10, 0, k.alarm, k.kept});
    // The warning depends on the length before the cut, so trimming a mark as well does not add a
    // second one.
    EXPECT_EQ(d.session().log.warning_count(), 1) << k.label;
    EXPECT_EQ(d.session().log.error_count(), 0) << k.label;
  }
}

TEST(DiaryReader, AlarmMarksInEntryLines) {
  struct Case {
    std::string text;
    std::string kept;
    int alarm;
  };
  // A mark counts when nothing but blanks and at most two digits follow the last "(A)"; otherwise
  // the whole text is kept and the alarm is 0. "(A)15" leaves no text, so the single space is
  // stored.
  const Case cases[] = {
      {"Call(A)5", "Call", 6},
      {"Call(a)", "Call", 1},
      {"Call(A) 5   ", "Call", 6},
      {"Call(A)00", "Call", 1},
      {"Call(A)59", "Call", 60},
      {"Call(A)  ", "Call", 1},
      {"Call(A)123", "Call(A)123", 0},
      {"Call(A)15 min", "Call(A)15 min", 0},
      {"Call(A)15x", "Call(A)15x", 0},
      {"Call(A)7 8", "Call(A)7 8", 0},
      {"Call(A)-5", "Call(A)-5", 0},
      {"Call(B)", "Call(B)", 0},
      {"Call (A) and (A)10", "Call (A) and ", 11},
      {"Call(A)5(A)x", "Call(A)5(A)x", 0},  // only the last "(A)" is looked at
      {"Call(A)(A)", "Call(A)", 1},
      {"(A)15", " ", 16},
      {"Dentist (A)15", "Dentist ", 16},
      {"(A", "(A", 0},
  };
  for (const Case& k : cases) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    ASSERT_EQ(d.parse("  15:00 " + k.text), static_cast<int>(7 + k.kept.size())) << k.text;
    EXPECT_EQ(entry_text(d.place), k.kept) << k.text;
    EXPECT_EQ(d.place[ENTRY_ALARM], k.alarm) << k.text;
    EXPECT_EQ(d.log(), "") << k.text;
  }
}

TEST(DiaryReader, AlarmOf60MinutesOrMoreRejectsTheLine) {
  // 60 is the first value refused; "(A)59" is accepted in the test above and stored as 60.
  for (const std::string text : {"Call(A)75", "Call(A)60", "Call(a)99"}) {
    DiaryState d;
    ASSERT_EQ(d.parse("12/03/87"), 0);
    const std::string line = "  10:00 " + text;
    EXPECT_EQ(d.parse(line), 0) << text;
    // The line's time already counts: the same time again is refused.
    EXPECT_EQ(d.parse("  10:00 again"), 0);
    EXPECT_EQ(d.log(), pair(line, kError, "Alarm must be less than 60 minutes early") +
                           pair("  10:00 again", kError, "Invalid Time"))
        << text;
  }
}

TEST(DiaryReader, DotAsDateSeparator) {
  DiaryState d(country(1, '.', ':'));
  // "." is tested as a date separator first, so "10.30" scans as number, date separator, number
  // and is refused as a time. The refusal leaves the last time unset, which is why 10:30 is then
  // accepted.
  const auto records = read_lines(d, {"12.03.87", "  10.30 a", "  10:30 b"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0].data(), {87, 2, 11, 10, 30, 0, "b"});
  EXPECT_EQ(d.log(), pair("  10.30 a", kError, "Invalid Time"));
}

TEST(DiaryReader, SameCharacterAsDateAndTimeSeparator) {
  DiaryState d(country(1, '.', '.'));
  // The country's own time separator cannot be used here, since "." is taken as a date separator.
  // ":" still works because it is accepted as a time separator whatever the country's setting.
  const auto records = read_lines(d, {"12.03.87", "  10.30 a", "  10:30 b"});
  ASSERT_EQ(records.size(), 1u);
  expect_record(records[0].data(), {87, 2, 11, 10, 30, 0, "b"});
  EXPECT_EQ(d.session().log.error_count(), 1);
}

// Every message of the reader, logged with the line it concerns.
TEST(DiaryReader, EveryFailureIsLoggedWithItsLine) {
  struct Case {
    std::string before;  // a date line, or "" for none
    std::string line;
    std::string logged;  // the printable line
    std::string report;
  };
  const std::string long_text(70, 'T');
  // The log shows the reader's line, so a tab appears as a space, and bytes such as 01h, 7Fh, 80h
  // and FFh as dots. The literal with "\x80\xff" is split before "10:00" because a hex escape
  // would otherwise take in the digits that follow.
  const Case cases[] = {
      {"", "12/03/1987", "12/03/1987", kError + "Invalid Date"},
      {"", "29/02/00 Tue", "29/02/00 Tue", kError + "Invalid Date"},
      {"", "  10:00 x", "  10:00 x", kError + "No date for this entry"},
      {"", "\t", " ", kError + "No date for this entry"},
      {"12/03/87", "  10:15 x", "  10:15 x", kError + "Invalid Time"},
      {"12/03/87",
       "\x80\xff"
       "10:00",
       "..10:00", kError + "Invalid Time"},
      {"12/03/87", "  10:00 Call(A)75", "  10:00 Call(A)75",
       kError + "Alarm must be less than 60 minutes early"},
      {"12/03/87", "  10:00\t" + long_text, "  10:00 " + long_text, kWarning + "Text truncated"},
      {"12/03/87", "  10:00 \x01\x7f" + long_text, "  10:00 .." + long_text,
       kWarning + "Text truncated"},
  };
  for (const Case& k : cases) {
    DiaryState d;
    if (!k.before.empty()) {
      ASSERT_EQ(d.parse(k.before), 0);
    }
    // The result is not checked because the cases differ: the refused lines give 0, while the
    // truncated ones still give a record.
    d.parse(k.line);
    EXPECT_EQ(d.log(), k.logged + "\r\n" + k.report + "\r\n") << k.logged;
  }
}

TEST(DiaryReader, TruncationWarningInTheLoadedLanguage) {
  const std::string french = "Le characteurs sont truncatmont";
  const std::string german = "Die text ist truncauatelamant";
  // The message text changes with the language, but the warning prefix is the same in both, and so
  // is the size of the record.
  for (std::uint8_t language : {std::uint8_t{1}, std::uint8_t{2}}) {
    DiaryState d(country(1, '/'), language);
    ASSERT_EQ(d.parse("12/03/87"), 0);
    const std::string line = "  10:00 " + std::string(65, 'x');
    EXPECT_EQ(d.parse(line), 7 + 64);
    EXPECT_EQ(d.log(), pair(line, kWarning, language == 1 ? french : german));
  }
}

TEST(LineScanner, Tokens) {
  struct Case {
    std::string line;
    std::vector<int> kinds;
    std::vector<int> values;
  };
  // In the expected kinds 1 is a number, 2 a date separator, 3 a time separator, 5 the end of the
  // line and 6 anything else. For "1987" the scanner takes 19, sees another digit and records 6
  // with value 0; the cursor stays before the 8, so the next call returns 87 as a number.
  const Case cases[] = {
      {"12/03/87 Thu", {1, 2, 1, 2, 1}, {12, 0, 3, 0, 87}},
      {" \x01 7-8:9.", {1, 2, 1, 3, 1}, {7, 0, 8, 0, 9}},
      {"123", {6, 1, 5, 5, 5}, {0, 3, 0, 0, 0}},  // the third digit stays
      {"1987", {6, 1, 5, 5, 5}, {0, 87, 0, 0, 0}},
      {"", {5, 5, 5, 5, 5}, {0, 0, 0, 0, 0}},
      {"(A)\x80", {6, 6, 6, 6, 5}, {0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    DiaryState d;
    // start_scan sets the cursor and clears the count, so it must come before the first
    // next_token. A line without a tab is read in place, so its bytes must stay until the last
    // token is taken.
    start_scan(d.reader, bytes_of(k.line));
    std::vector<int> values;
    for (int i = 0; i < kTokenSlots; ++i) values.push_back(next_token(d.reader));
    EXPECT_EQ(std::vector<int>(d.reader.scanner.kinds, d.reader.scanner.kinds + kTokenSlots),
              k.kinds)
        << k.line;
    EXPECT_EQ(values, k.values) << k.line;
  }
}

TEST(LineScanner, NeverRecordsPastItsSlots) {
  DiaryState d;
  // Nine digits and eight slashes make 17 tokens, more than the five slots; the last digit is
  // therefore values[16].
  const std::string line = "1/2/3/4/5/6/7/8/9";
  start_scan(d.reader, bytes_of(line));
  std::vector<int> values;
  // 300 calls run far past the end of the line, where each further call returns 0 without moving
  // the cursor. The number is also more than an 8-bit count could hold, so a count that wrapped
  // round would show up below.
  for (int i = 0; i < 300; ++i) values.push_back(next_token(d.reader));
  EXPECT_EQ(d.reader.scanner.count, kTokenSlots);
  EXPECT_EQ(std::vector<int>(d.reader.scanner.kinds, d.reader.scanner.kinds + kTokenSlots),
            (std::vector<int>{1, 2, 1, 2, 1}));
  // The scan went on to the end all the same.
  EXPECT_EQ(values[16], 9);
  // The cursor stops exactly at the end, however many calls follow.
  EXPECT_EQ(d.reader.scanner.cursor, d.reader.scanner.end);
}

}  // namespace
}  // namespace kesto::testing
