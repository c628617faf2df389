/*
 * Checks the conversion between entry records and 31-byte appointment records byte for byte, in
 * both directions. Helpers build both kinds of record as strings; the fixture writes entries
 * through a BinaryFile, parses single records or reads a whole file back, and the tests compare
 * the bytes. One session's file layer and log serve a whole test, so the log's counts and its file
 * tell what was reported. Tests that expect silence also check that no log file was made. Tables
 * cover the limits of slots, text lengths and damaged fields, and a random block covers the round
 * trip.
 */
#include "formats/sidekick/sidekick_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::file_exists;
using testing::read_file;
using testing::SessionFixture;

// The span only borrows the string's bytes, so the string must outlive it.
std::span<const std::uint8_t> as_span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}
using testing::write_file;

constexpr const char* kFileName = "APPOINT.SK";
constexpr const char* kLogName = "KESTO.LOG";
constexpr const char* kErrorPrefix = "*** ERROR *** ";
constexpr const char* kWarningPrefix = "*** WARNING *** ";

// Takes ints so that bytes of 128 and more can be written plainly; the cast keeps the low byte, so
// 255 becomes 0xFF.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// An entry record: head then text.
std::string entry(int year, int month, int day, int hour, int minute, int alarm,
                  const std::string& text) {
  // The length byte comes from the text's size, so a text may have at most 255 characters. Month
  // and day count from 0 here and from 1 in the appointment record: entry month 2 is record month
  // 3.
  return bytes_of({static_cast<int>(text.size()), year, month, day, hour, minute, alarm}) + text;
}

// A 31-byte appointment record; the text field is padded with zero bytes.
std::string record(int year, int month, int day, int slot, int text_length,
                   const std::string& text) {
  // text_length is passed apart from the text so that a record can hold a length that does not
  // match it, such as 0 or 200. The resize pads a short text and would also cut one past 26
  // characters.
  std::string r = bytes_of({year, month, day, slot, text_length}) + text;
  r.resize(kAppointmentRecordSize, '\0');
  return r;
}

// The first n characters of a recognisable text without marks.
std::string letters(std::size_t n) {
  // A shorter result is always the start of a longer one, so the expected cut of letters(27) to
  // the field can be written as letters(26).
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Characters of the alarm mark of an alarm byte.
std::size_t mark_size(int alarm) {
  // The alarm byte is the minutes early plus one: 1 is written "(A)" and 16 is written "(A)15".
  // The converter's own mark_length sits in an unnamed namespace and can't be called from here.
  if (alarm == 0) return 0;
  return alarm == 1 ? 3 : 5;
}

// What a log line shows of the input: bytes outside 32..126 as full stops.
std::string shown(const std::string& input) {
  // The length stays the same, since bytes are replaced one for one: "\x82t\x82 !" is shown as
  // ".t. !".
  std::string s = input;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = '.';
  }
  return s;
}

// One report takes two log lines, the input and then the prefixed message. Pairs joined in the
// order of the reports give the whole expected log.
std::string log_pair(const std::string& input, const std::string& prefix,
                     const std::string& message) {
  return shown(input) + "\r\n" + prefix + message + "\r\n";
}

// GoogleTest builds a new fixture for each test, so counts and log start afresh there, but the
// cases looped over inside one test share them.
class SidekickFile : public ::testing::Test {
 protected:
  // Writes every entry of the list to a new appointment file and closes it.
  // Returns the results of write_sidekick_entry.
  std::vector<Status> write_entries(const std::vector<std::string>& entries) {
    BinaryFile file(files);
    EXPECT_EQ(file.open(kFileName, OPEN_CREATE), Status{});
    std::vector<Status> results;
    for (const std::string& e : entries) {
      results.push_back(
          write_sidekick_entry(file, log, reinterpret_cast<const std::uint8_t*>(e.data())));
    }
    // The close is checked too, and it comes before the caller reads the file's bytes.
    EXPECT_EQ(file.close(), Status{});
    return results;
  }

  std::string written_file(const std::vector<std::string>& entries) {
    // An entry left out or cut with a warning still counts as ok here: the status returned is that
    // of the report. Only a failed write or a failed report would trip this check.
    for (const Status& result : write_entries(entries))
      EXPECT_TRUE(result.ok()) << describe(result);
    return read_file(kFileName);
  }

  // Parses the bytes as the record just read. Returns the entry appended
  // ("" for none) and checks that the result counts exactly its bytes.
  std::string parse(const std::string& input) {
    // The largest entry takes 7 + 26 = 33 bytes; the rest of the 64 is a margin filled with 0xEE,
    // in which a write past the entry shows up.
    std::uint8_t place[64];
    std::fill(std::begin(place), std::end(place), 0xEE);
    std::size_t size = 0;
    // A bad record also gives ok when its error could be reported, so callers tell it from a good
    // one by the empty result and the log.
    EXPECT_TRUE(parse_sidekick_record(log, as_span(input), place, size).ok());
    const int appended = static_cast<int>(size);
    EXPECT_GE(appended, 0);
    EXPECT_LE(appended, static_cast<int>(kEntryHeadSize + kAppointmentTextSize));
    if (appended > 0) {
      // The size handed back must agree with the size that the entry's own bytes give, or a block
      // of joined entries could not be walked.
      EXPECT_EQ(static_cast<std::size_t>(appended), entry_size(place));
    }
    // With nothing appended this covers the whole buffer, so a skipped or rejected record must not
    // have written a single byte.
    for (std::size_t i = static_cast<std::size_t>(appended); i < sizeof place; ++i) {
      EXPECT_EQ(place[i], 0xEE) << "byte " << i << " past the entry was touched";
    }
    return std::string(reinterpret_cast<const char*>(place), static_cast<std::size_t>(appended));
  }

  // Reads the file back as RECEIVE does, 31 bytes per step, into one string
  // of entry records.
  std::string read_back() {
    BinaryFile file(files);
    EXPECT_EQ(file.open(kFileName, OPEN_READ), Status{});
    std::string block;
    std::uint8_t place[64];
    std::uint8_t record[kAppointmentRecordSize];
    while (file.is_open()) {
      // A fragment at the end arrives as a count below 31 and adds nothing to the block; the read
      // after it reports the end. The break on a failed status keeps a file that stays open from
      // looping forever.
      const ReadResult got = file.read(record, kAppointmentRecordSize);
      EXPECT_EQ(got.status, Status{});
      if (!got.status.ok() || got.at_end) break;
      std::size_t appended = 0;
      EXPECT_TRUE(parse_sidekick_record(log, {record, got.count}, place, appended).ok());
      block.append(reinterpret_cast<const char*>(place), appended);
    }
    // Nothing here calls close: reaching the end must have closed the file by itself.
    EXPECT_FALSE(file.is_open()) << "closed at the end";
    return block;
  }

  std::string log_contents() {
    // The log is closed before its file is read. A log that was never written has no file and
    // gives "".
    log.close();
    return file_exists(kLogName) ? read_file(kLogName) : std::string();
  }

  // fx must stay declared before the two references, because members are initialised in the order
  // of declaration and both refer into it.
  SessionFixture fx{0};
  FileLayer& files = fx.session.files;
  WarningsLog& log = fx.session.log;
};

// 3 March 1988, 14:30, seven letters, 10 minutes early.
const std::string kWorkedEntry = entry(88, 2, 2, 14, 30, 11, "Meeting");
// Year 0x58 is 88, and month and day are 2 + 1 = 3. The slot is 2 * (14 - 8) + 1 = 13 for 14:00,
// plus one for the half hour, 0x0E. The length 0x0C is 7 letters plus the 5 characters of "(A)10",
// since alarm byte 11 means 10 minutes; 14 zero bytes fill the field of 26.
const std::string kWorkedRecord =
    bytes_of({0x58, 0x03, 0x03, 0x0E, 0x0C}) + "Meeting(A)10" + std::string(14, '\0');

TEST_F(SidekickFile, WorkedExampleIsWrittenByteForByte) {
  ASSERT_EQ(kWorkedRecord.size(), 31u);
  EXPECT_EQ(written_file({kWorkedEntry}), kWorkedRecord);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

TEST_F(SidekickFile, WorkedExampleIsReadBackAsTheSameEntry) {
  EXPECT_EQ(parse(kWorkedRecord), kWorkedEntry);
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

// The time written, the slot it must be stored in, and the time that slot reads back as, which
// differs whenever the minutes are neither 0 nor 30.
struct SlotCase {
  int hour, minute;
  int slot;
  int read_hour, read_minute;
};

TEST_F(SidekickFile, TimesFallIntoHalfHourSlotsAndReadBackAsTheSlotStart) {
  // 8:15 has minutes past the hour, so it takes slot 2 and reads back as 8:30. The minute is not
  // checked: 12:90 stays in its own hour with slot 2 * 4 + 1 + 1 = 10, which is 12:30.
  const SlotCase cases[] = {
      {8, 0, 1, 8, 0},      {8, 15, 2, 8, 30},    {8, 30, 2, 8, 30},  {8, 59, 2, 8, 30},
      {9, 0, 3, 9, 0},      {14, 1, 14, 14, 30},  {20, 0, 25, 20, 0}, {20, 30, 26, 20, 30},
      {20, 59, 26, 20, 30}, {12, 90, 10, 12, 30},
  };
  std::vector<std::string> entries;
  for (const SlotCase& c : cases) entries.push_back(entry(90, 0, 0, c.hour, c.minute, 0, "x"));
  const std::string file = written_file(entries);
  // Stops the test when records are missing, because substr throws for a start past the end of the
  // string.
  ASSERT_EQ(file.size(), std::size(cases) * kAppointmentRecordSize);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const SlotCase& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.hour << ":" << c.minute);
    const std::string r = file.substr(i * kAppointmentRecordSize, kAppointmentRecordSize);
    EXPECT_EQ(r, record(90, 1, 1, c.slot, 1, "x"));
    EXPECT_EQ(parse(r), entry(90, 0, 0, c.read_hour, c.read_minute, 0, "x"));
  }
  EXPECT_EQ(log.warning_count(), 0);
}

// 7:59 and 21:00 lie just outside the hours, and hour 255 shows that the byte is compared
// unsigned. The file must hold the one kept entry alone, so an entry left out takes no room. The
// warnings show the bare text: the alarm of "Midnight" adds no mark to it.
TEST_F(SidekickFile, EntriesOutsideSidekicksHoursAreLeftOutWithWarning9) {
  const std::string file = written_file({
      entry(88, 5, 9, 7, 59, 0, "Early"),
      entry(88, 5, 9, 10, 0, 0, "Kept"),
      entry(88, 5, 9, 21, 0, 0, "Late"),
      entry(88, 5, 9, 0, 0, 1, "Midnight"),
      entry(88, 5, 9, 255, 0, 0, "Bad hour"),
  });
  EXPECT_EQ(file, record(88, 6, 10, 5, 4, "Kept"));
  EXPECT_EQ(log.warning_count(), 4);
  const std::string range = "Entry outside Sidekick's range";
  EXPECT_EQ(log_contents(), log_pair("Early", kWarningPrefix, range) +
                                log_pair("Late", kWarningPrefix, range) +
                                log_pair("Midnight", kWarningPrefix, range) +
                                log_pair("Bad hour", kWarningPrefix, range));
}

// Year 120 goes into the file as it is, although reading takes the year modulo 100 and would give
// 20. Month 11 and day 30 are the last ones and become 12 and 31.
TEST_F(SidekickFile, YearMonthAndDayAreWrittenWithoutChecks) {
  EXPECT_EQ(written_file({entry(120, 11, 30, 8, 0, 0, "y")}), record(120, 12, 31, 1, 1, "y"));
}

// A warning is due when text_length plus the mark's length is more than 26.
struct CutCase {
  std::size_t text_length;
  int alarm;
  std::string stored;  // the record's text
  bool warned;
};

// GoogleTest finds this by the type's namespace and uses it to describe the parameter when a case
// fails.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.text_length << " characters, alarm " << c.alarm;
}

// The fixture already derives from Test, so only the parameter interface is added; it supplies
// GetParam.
class SidekickTextCut : public SidekickFile, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SidekickTextCut, TextKeepsItsStartAndTheWholeMark) {
  const CutCase& c = GetParam();
  const std::string text = letters(c.text_length);
  const std::string e = entry(88, 2, 2, 9, 0, c.alarm, text);
  const std::string file = written_file({e});
  EXPECT_EQ(file, record(88, 3, 3, 3, static_cast<int>(c.stored.size()), c.stored));
  if (c.warned) {
    EXPECT_EQ(log.warning_count(), 1);
    EXPECT_EQ(log_contents(), log_pair(text, kWarningPrefix, "Text truncated"));
  } else {
    EXPECT_EQ(log.warning_count(), 0);
    EXPECT_FALSE(file_exists(kLogName));
  }
  // The alarm is read back into its own byte, so the expected text is the stored one without its
  // mark: 26 characters less the 5 of "(A)15" leave 21 letters. No case leaves an empty text,
  // which would read back as a single space.
  const std::string kept = c.stored.substr(0, c.stored.size() - mark_size(c.alarm));
  EXPECT_EQ(parse(file), entry(88, 2, 2, 9, 0, c.alarm, kept));
}

// The cases sit on both sides of each limit: 26 characters without a mark, 23 with "(A)" and 21
// with a two-digit mark. The 255 characters are the most a length byte can state, and alarm 60 is
// the highest the mark can express, 59 minutes.
INSTANTIATE_TEST_SUITE_P(Lengths, SidekickTextCut,
                         ::testing::Values(CutCase{26, 0, letters(26), false},
                                           CutCase{27, 0, letters(26), true},
                                           CutCase{23, 1, letters(23) + "(A)", false},
                                           CutCase{24, 1, letters(23) + "(A)", true},
                                           CutCase{21, 16, letters(21) + "(A)15", false},
                                           CutCase{22, 16, letters(21) + "(A)15", true},
                                           CutCase{1, 2, "a(A)01", false},
                                           CutCase{255, 60, letters(21) + "(A)59", true}));

// Only a text that is cut is trimmed of marks at its end. This one fits whole, is stored as it
// stands, and reading can't tell its "(A)" from an alarm mark.
TEST_F(SidekickFile, AnEntryWhoseOwnTextEndsInTheMarkReadsBackWithAnAlarm) {
  const std::string file = written_file({entry(88, 2, 2, 9, 30, 0, "Call(A)")});
  EXPECT_EQ(file, record(88, 3, 3, 4, 7, "Call(A)"));
  EXPECT_EQ(parse(file), entry(88, 2, 2, 9, 30, 1, "Call"));
}

// The cut to the 26-character field must not leave at its end what reads
// back as an alarm mark: the stored text stops before it.
TEST_F(SidekickFile, ACutTextNeverEndsInAMarkOfAnAlarmItLacks) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // The cut to 26 leaves "(A)", "(a)05" or " (A) 9" at the end of the first cases, and spaces
  // before the digits still count as a mark. In the third, removing one mark bares another, so
  // both go. In the last, the cut leaves "(A" unfinished, which is no mark and stays.
  const Case cases[] = {
      {letters(23) + "(A) and more", letters(23)},
      {letters(21) + "(a)05 and more", letters(21)},
      {letters(20) + "(A)(A)(A)", letters(20)},
      {letters(19) + " (A) 9 x", letters(19) + " "},
      // Only up to the last mark that other matter follows.
      {letters(19) + "(A)x(A)y(A)", letters(19) + "(A)x"},
      {letters(20) + "(A)x(A)y(A)", letters(20) + "(A)x(A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = written_file({entry(88, 2, 2, 9, 0, 0, c.text)});
    EXPECT_EQ(file, record(88, 3, 3, 3, static_cast<int>(c.stored.size()), c.stored));
    EXPECT_EQ(parse(file), entry(88, 2, 2, 9, 0, 0, c.stored));
    EXPECT_EQ(log.error_count(), 0);
    EXPECT_EQ(log.warning_count(), 1);
    EXPECT_EQ(log_contents(), log_pair(c.text, kWarningPrefix, "Text truncated"));
    // The cases share the fixture's log, and the next one expects a count of 1 again.
    log.reset_counts();
  }
}

// The entry's text is too long on purpose: write_sidekick_entry must return at the failed write,
// before it gets to the warning about the cut. Each case builds its own session, so a fault set up
// for one can't reach the other.
TEST(SidekickWriteFault, AFailedWriteReturnsItsCodeAndReportsNothing) {
  struct FaultCase {
    bool short_write;
    Status status;
  };
  for (const FaultCase& c : {FaultCase{false, Status::abort(FILE_FAILED, 31)},
                             FaultCase{true, Status::abort(FILE_DISK_FULL, 8)}}) {
    SCOPED_TRACE(c.short_write ? "short write" : "write error");
    SessionFixture local;
    if (c.short_write) {
      local.platform.short_write(1);
    } else {
      local.platform.fail_file_call(FileCall::write, 1, EIO);
    }
    BinaryFile file(local.session.files);
    ASSERT_EQ(file.open(kFileName, OPEN_CREATE), Status{});
    // Too long for the record: the warning would come only after the write.
    const std::string e = entry(88, 2, 2, 9, 0, 0, letters(30));
    EXPECT_EQ(write_sidekick_entry(file, local.session.log,
                                   reinterpret_cast<const std::uint8_t*>(e.data())),
              c.status);
    EXPECT_FALSE(file.is_open()) << "the file layer has closed it";
    EXPECT_EQ(local.session.log.warning_count(), 0);
    EXPECT_FALSE(file_exists(kLogName));
  }
}

// The length is checked first, so the third record is skipped in spite of its month 13 and slot
// 27. Slot 0 is checked last: it skips a record only when the date is good.
TEST_F(SidekickFile, EmptyRecordsGiveNoEntryAndNoReport) {
  for (const std::string& r : {
           record(88, 3, 3, 14, 0, "Ghost"),   // text_length 0
           record(88, 3, 3, 0, 5, "Ghost"),    // slot 0
           record(88, 13, 3, 27, 0, "Ghost"),  // text_length 0 comes before every check
           std::string(kAppointmentRecordSize, '\0'),
       }) {
    EXPECT_EQ(parse(r), "");
  }
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

TEST_F(SidekickFile, AShortLastReadGivesNoEntryAndNoReport) {
  for (std::size_t length : {30u, 5u, 1u}) {
    // The rest of a complete record lies beyond the bytes read.
    const std::string read = kWorkedRecord;
    std::uint8_t place[64] = {};
    // Starts at a value that is no right answer, so the parser must set it to 0 itself even when
    // it returns early.
    std::size_t appended = 99;
    EXPECT_TRUE(parse_sidekick_record(log, as_span(read).first(length), place, appended).ok());
    EXPECT_EQ(appended, 0u) << length << " bytes";
  }
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

// what describes the case and also becomes part of the test's name, so it must differ between
// cases even after other characters turn into underscores.
struct BadCase {
  const char* what;
  std::string input;
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.what;
}

class SidekickBadRecord : public SidekickFile, public ::testing::WithParamInterface<BadCase> {};

// The logged input is the whole 31-byte record, not just its text, so the head bytes and the zero
// padding appear as full stops where they can't be printed.
TEST_P(SidekickBadRecord, IsReportedAsAnErrorWithTheRawRecord) {
  const BadCase& c = GetParam();
  EXPECT_EQ(parse(c.input), "");
  EXPECT_EQ(log.error_count(), 1);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_EQ(log_contents(), log_pair(c.input, kErrorPrefix, c.message));
}

const char* const kDate = "Invalid Date";
const char* const kTime = "Invalid Time";
const char* const kAlarm = "Alarm must be less than 60 minutes early";

// Records with two faults pin the order of the checks: month and day, then the slot, then the
// alarm mark. Day 32 with slot 0 is therefore an error, while slot 0 with a good date is skipped.
// Values of 128 and more would turn negative as signed bytes and pass a test for the upper limit
// alone.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, SidekickBadRecord,
    ::testing::Values(BadCase{"month 13", record(88, 13, 3, 14, 4, "Call"), kDate},
                      BadCase{"day 32", record(88, 3, 32, 14, 4, "Call"), kDate},
                      BadCase{"slot 27", record(88, 3, 3, 27, 4, "Call"), kTime},
                      BadCase{"month before slot", record(88, 13, 3, 27, 4, "Call"), kDate},
                      BadCase{"day before slot", record(88, 3, 32, 27, 4, "Call"), kDate},
                      BadCase{"date before empty slot", record(88, 3, 32, 0, 4, "Call"), kDate},
                      BadCase{"alarm 75", record(88, 3, 3, 14, 9, "Call(A)75"), kAlarm},
                      BadCase{"alarm 60", record(88, 3, 3, 14, 9, "Call(A)60"), kAlarm},
                      // Damaged bytes that would give fields outside the entry's ranges.
                      BadCase{"month 0", record(88, 0, 3, 14, 4, "Call"), kDate},
                      BadCase{"day 0", record(88, 3, 0, 14, 4, "Call"), kDate},
                      BadCase{"month 128", record(88, 128, 3, 14, 4, "Call"), kDate},
                      BadCase{"month 255", record(88, 255, 3, 14, 4, "Call"), kDate},
                      BadCase{"day 200", record(88, 3, 200, 14, 4, "Call"), kDate},
                      BadCase{"slot 128", record(88, 3, 3, 128, 4, "Call"), kTime},
                      BadCase{"slot 255", record(88, 3, 3, 255, 4, "Call"), kTime},
                      BadCase{"accents", record(88, 13, 3, 1, 6, "\x82t\x82 !"), kDate}),
    [](const ::testing::TestParamInfo<BadCase>& case_info) {
      std::string name = case_info.param.what;
      for (char& ch : name) {
        // GoogleTest takes only letters, digits and underscores here, so "month 13" becomes
        // "month_13". isalnum is undefined for negative values, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

struct GoodCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST_F(SidekickFile, AcceptedRecordsGiveTheirEntry) {
  const std::string field26 = letters(26);
  // Years wrap modulo 100, so 255 gives 55, and a day is held against 31 whatever the month. A
  // text that is nothing but a mark becomes one space. A mark counts only at the end of the text,
  // and a length past 26 is cut to the field before the mark is looked for.
  const GoodCase cases[] = {
      {"year 105", record(105, 1, 1, 1, 1, "x"), entry(5, 0, 0, 8, 0, 0, "x")},
      {"year 200", record(200, 1, 1, 1, 1, "x"), entry(0, 0, 0, 8, 0, 0, "x")},
      {"year 255", record(255, 1, 1, 1, 1, "x"), entry(55, 0, 0, 8, 0, 0, "x")},
      {"year 99", record(99, 12, 31, 26, 1, "x"), entry(99, 11, 30, 20, 30, 0, "x")},
      {"31 February passes", record(88, 2, 31, 13, 1, "x"), entry(88, 1, 30, 14, 0, 0, "x")},
      {"only the mark", record(88, 3, 3, 1, 3, "(A)"), entry(88, 2, 2, 8, 0, 1, " ")},
      {"only a long mark", record(88, 3, 3, 1, 5, "(A)15"), entry(88, 2, 2, 8, 0, 16, " ")},
      {"space before the mark", record(88, 3, 3, 2, 8, "Call (A)"),
       entry(88, 2, 2, 8, 30, 1, "Call ")},
      {"lower-case mark", record(88, 3, 3, 2, 9, "Call(a)05"), entry(88, 2, 2, 8, 30, 6, "Call")},
      {"mark followed by more", record(88, 3, 3, 2, 9, "Call(A)5x"),
       entry(88, 2, 2, 8, 30, 0, "Call(A)5x")},
      {"bytes past text_length ignored", record(88, 3, 3, 2, 4, "Call(A)10"),
       entry(88, 2, 2, 8, 30, 0, "Call")},
      {"text_length 27", record(88, 3, 3, 2, 27, field26), entry(88, 2, 2, 8, 30, 0, field26)},
      {"text_length 200", record(88, 3, 3, 2, 200, field26), entry(88, 2, 2, 8, 30, 0, field26)},
      {"text_length 40 with mark", record(88, 3, 3, 2, 40, letters(23) + "(A)"),
       entry(88, 2, 2, 8, 30, 1, letters(23))},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.input), c.expected);
  }
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

// Entries inside Sidekick's range with texts short enough for their marks.
// The texts hold no ")", so no text can end in a mark of its own.
std::vector<std::string> random_entries(std::uint32_t seed, int count) {
  // The fixed seed repeats the same entries on each run, though another standard library's
  // distribution may draw different ones.
  std::mt19937 random(seed);
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    // About a quarter of the entries have no alarm; the others run from 1 to 60, which is 0 to 59
    // minutes early.
    const int alarm = pick(0, 3) == 0 ? 0 : pick(1, 60);
    const int longest = static_cast<int>(kAppointmentTextSize - mark_size(alarm));
    // At least one character, because an empty text would come back as a space and break the
    // comparison. At most 26, 23 or 21, so that nothing is cut.
    std::string text(static_cast<std::size_t>(pick(1, longest)), ' ');
    for (char& c : text) {
      int byte = pick(1, 255);
      if (byte == ')') byte = 'A';
      c = static_cast<char>(byte);
    }
    // The ranges hold only what reads back unchanged: years below 100, hours 8 to 20 and minutes 0
    // or 30, the start of a slot.
    entries.push_back(
        entry(pick(0, 99), pick(0, 11), pick(0, 30), pick(8, 20), 30 * pick(0, 1), alarm, text));
  }
  return entries;
}

TEST_F(SidekickFile, RandomBlockSurvivesTheRoundTrip) {
  constexpr int kCount = 400;
  const std::vector<std::string> entries = random_entries(19880303, kCount);
  std::string block;
  // Entries differ in size and are joined without separators, just as read_back joins them, so one
  // wrong length would shift the bytes that follow it.
  for (const std::string& e : entries) block += e;
  EXPECT_EQ(written_file(entries).size(), kCount * kAppointmentRecordSize);
  EXPECT_EQ(read_back(), block);
  EXPECT_EQ(log.warning_count(), 0);
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

std::string repeat(const std::string& piece, int times) {
  std::string whole;
  for (int i = 0; i < times; ++i) whole += piece;
  return whole;
}

TEST_F(SidekickFile, ReadingStopsAtTheEndOfTheFile) {
  const std::string two = kWorkedRecord + record(88, 3, 4, 1, 2, "Hi");
  const std::string two_entries = kWorkedEntry + entry(88, 2, 3, 8, 0, 0, "Hi");
  // A fragment of 12 or 30 bytes adds no entry and leaves those before it whole. 32 pairs make 64
  // records, or 1984 bytes.
  const struct {
    const char* what;
    std::string file;
    std::string entries;
  } cases[] = {
      {"empty file", "", ""},
      {"two records", two, two_entries},
      {"two records and a fragment", two + kWorkedRecord.substr(0, 12), two_entries},
      // The records are read 64 at a time: the end just past a chunk, and
      // a fragment right after one.
      {"a chunk and a record", repeat(two, 32) + kWorkedRecord,
       repeat(two_entries, 32) + kWorkedEntry},
      {"a chunk and a fragment", repeat(two, 32) + kWorkedRecord.substr(0, 30),
       repeat(two_entries, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(kFileName, c.file);
    EXPECT_EQ(read_back(), c.entries);
  }
  EXPECT_EQ(log.error_count(), 0);
  EXPECT_FALSE(file_exists(kLogName));
}

}  // namespace
}  // namespace kesto
