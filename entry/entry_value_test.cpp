// Entries as values: blocks built and checked, the diary's ranges, the key
// order on values.
#include "entry/entry_value.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

using Bytes = BlockBytes;

// Month and day count from 0, so both entries fall on 15 January 1988. Alarm byte 16 rings 15
// minutes early, and 0 means no alarm.
const std::vector<Entry> kEntries = {{88, 0, 14, 9, 30, 16, "Dentist"},
                                     {88, 0, 14, 12, 0, 0, "Lunch"}};

TEST(EntryBlock, RecordsBackToBackWithTheEndMarker) {
  const Bytes block = block_of_entries(kEntries);
  const Bytes expected{7, 88, 0, 14, 9,  30, 16, 'D', 'e', 'n', 't', 'i', 's', 't',
                       5, 88, 0, 14, 12, 0,  0,  'L', 'u', 'n', 'c', 'h', 0};
  EXPECT_EQ(block, expected);
  EXPECT_EQ(block_size_of(kEntries), expected.size());
  std::string why;
  // Reading the block back must give equal values, so the writer and the checking reader agree on
  // each field.
  EXPECT_EQ(entries_of_block(block, why), kEntries);
  // An empty diary is still a block: its one byte is the end marker, and it reads back as an empty
  // list rather than as a refusal.
  EXPECT_EQ(block_of_entries({}), Bytes{0});
  EXPECT_EQ(entries_of_block(Bytes{0}, why), std::vector<Entry>{});
}

TEST(EntryBlock, DamagedBlocksAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    Bytes block;
    const char* why;
  };
  // One byte over the limit and all zeros. Were the size not checked first, the leading 0 would
  // count as the end marker and the reason would be 65535 bytes after it.
  Bytes too_big(kMaxBlockSize + 1, 0);
  const Case cases[] = {
      {"nothing at all", {}, "no end marker"},
      {"no end marker", {1, 88, 0, 0, 0, 0, 0, 'x'}, "no end marker"},
      {"record past the end", {9, 88, 0, 0, 0, 0, 0, 'x', 0}, "entry 1 runs past the end"},
      {"bytes after the end", {0, 5}, "1 bytes after the end marker"},
      {"more than a size packet holds", too_big, "more than 65535 bytes"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a reason left by the case before cannot make this one pass.
    std::string why;
    EXPECT_EQ(entries_of_block(c.block, why), std::nullopt) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

// Every field at the edges of its range: the last value that holds and the
// first that does not; the day against the month's real length.
TEST(EntryRanges, TheFirstFieldOutsideTheDiarysRangesIsNamed) {
  struct Case {
    Entry entry;
    const char* field;  // "" when the entry is sound
  };
  // The bytes count from 0 in month and day, so month 11 with day 30 is 31 December. Most bad
  // cases have one field out of range; the row of 255s has all of them out and shows that the year
  // is looked at first.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, "x"}, ""},
      {{99, 11, 30, 23, 30, 60, "x"}, ""},
      {{100, 0, 0, 0, 0, 0, "x"}, "year"},
      {{255, 255, 255, 255, 255, 254, "x"}, "year"},  // the first field at fault is named
      {{88, 12, 0, 0, 0, 0, "x"}, "month"},
      {{88, 200, 0, 0, 0, 0, "x"}, "month"},
      {{88, 0, 31, 0, 0, 0, "x"}, "day"},  // 32 January
      {{88, 3, 29, 0, 0, 0, "x"}, ""},     // 30 April
      {{88, 3, 30, 0, 0, 0, "x"}, "day"},  // 31 April
      {{88, 1, 28, 0, 0, 0, "x"}, ""},     // 29 February 1988, a leap year
      {{87, 1, 28, 0, 0, 0, "x"}, "day"},  // 29 February 1987
      {{0, 1, 28, 0, 0, 0, "x"}, "day"},   // 29 February 1900, no leap year
      {{4, 1, 28, 0, 0, 0, "x"}, ""},      // 29 February 1904
      {{88, 0, 0, 24, 0, 0, "x"}, "hour"},
      {{88, 0, 0, 99, 0, 0, "x"}, "hour"},
      {{88, 0, 0, 9, 15, 0, "x"}, "minute"},  // off the half hour
      {{88, 0, 0, 9, 59, 0, "x"}, "minute"},
      {{88, 0, 0, 9, 60, 0, "x"}, "minute"},
      {{88, 0, 0, 9, 30, 1, "x"}, ""},        // an alarm at the time
      {{88, 0, 0, 9, 30, 61, "x"}, "alarm"},  // 60 minutes early
      {{88, 0, 0, 9, 30, 254, "x"}, "alarm"},
  };
  for (const Case& c : cases) {
    const std::optional<EntryFault> fault = entry_fault(c.entry);
    const std::string got = fault ? fault->field : "";
    // The casts make the message show numbers, since a stream prints an unsigned 8-bit value as a
    // character.
    EXPECT_EQ(got, c.field) << int(c.entry.year) << "-" << int(c.entry.month) << "-"
                            << int(c.entry.day) << " " << int(c.entry.hour) << ":"
                            << int(c.entry.minute) << " alarm " << int(c.entry.alarm);
  }
  // 1900 was no leap year, so its February has 28 days, bytes 0 to 27. The allowed range is given
  // in stored bytes, while month and year are given as people read them: byte 1 is month 2.
  const std::optional<EntryFault> day = entry_fault({0, 1, 28, 0, 0, 0, "x"});
  ASSERT_TRUE(day);
  EXPECT_EQ(day->value, 28);
  EXPECT_EQ(day->allowed, "0 to 27 in month 2 of 1900");
}

TEST(EntryRanges, ABlockWithAnEntryOutOfRangeIsRefusedWithItsNumberAndField) {
  // block_of_entries does not check ranges, which is what lets the test build a block with month
  // 200. The two entries before it are sound, so the fault must carry number 3, counted from 1.
  const Bytes block = block_of_entries(
      {{88, 0, 14, 9, 30, 0, "fine"}, {88, 0, 14, 10, 0, 0, "fine"}, {88, 200, 0, 0, 0, 0, "bad"}});
  BlockFault fault;
  EXPECT_EQ(entries_of_block(block, fault), std::nullopt);
  EXPECT_EQ(fault.entry, 3u);
  EXPECT_EQ(fault.field, "month");
  EXPECT_EQ(fault.why, "entry 3 has month byte 200 (allowed: 0 to 11)");
}

// The order of the sort and the merge (entry_earlier on records): each key
// byte signed, so a byte of 128 or more lies before 0.
TEST(EntryOrder, ValuesCompareAsTheirRecordsDo) {
  const Entry base{88, 0, 14, 9, 30, 0, "x"};
  Entry high_year = base;
  high_year.year = 200;
  Entry high_minute = base;
  high_minute.minute = 130;
  Entry later = base;
  later.hour = 10;
  // Each pair is compared in both directions, as values and as records. The last pair holds the
  // same entry twice, to cover equal keys.
  for (const auto& [a, b] : {std::pair{base, later}, std::pair{high_year, base},
                             std::pair{high_minute, base}, std::pair{later, later}}) {
    EXPECT_EQ(entry_earlier(a, b), entry_earlier(record_of(a).data(), record_of(b).data()));
    EXPECT_EQ(entry_earlier(b, a), entry_earlier(record_of(b).data(), record_of(a).data()));
  }
  EXPECT_TRUE(entry_earlier(high_year, base));
  // As a signed byte 130 is -126, which lies before 30, just as year 200 is -56 and lies before
  // 88.
  EXPECT_TRUE(entry_earlier(high_minute, base));
  EXPECT_FALSE(entry_earlier(later, later));
  // Alarm and text differ here on purpose: the key is only the five date and time bytes.
  EXPECT_TRUE(same_key(base, Entry{88, 0, 14, 9, 30, 7, "other"}));
}

TEST(EntryOrder, InsertKeepsKeyOrderAndGoesBehindItsEquals) {
  std::vector<Entry> diary;
  EXPECT_EQ(insert_entry(diary, {88, 0, 14, 12, 0, 0, "noon"}), 0u);
  EXPECT_EQ(insert_entry(diary, {88, 0, 14, 9, 0, 0, "nine"}), 0u);
  EXPECT_EQ(insert_entry(diary, {89, 0, 0, 0, 0, 0, "next year"}), 2u);
  // The diary holds nine, noon and next year at this point. The new entry goes behind the noon at
  // index 1, so it gets index 2 and next year moves to 3.
  EXPECT_EQ(insert_entry(diary, {88, 0, 14, 12, 0, 0, "noon again"}), 2u);
  // Month 1 comes after both noons of month 0 but still before year 89, so the entry lands at
  // index 3.
  EXPECT_EQ(insert_entry(diary, {88, 1, 0, 0, 0, 0, "february"}), 3u);
  std::vector<std::string> texts;
  for (const Entry& e : diary) texts.push_back(e.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"nine", "noon", "noon again", "february", "next year"}));
}

// Byte 0 gives no value at all, which must stay distinct from byte 1, an alarm 0 minutes early.
TEST(Alarm, MinutesEarlyOfTheAlarmByte) {
  EXPECT_EQ(alarm_minutes(0), std::nullopt);
  EXPECT_EQ(alarm_minutes(1), 0);
  EXPECT_EQ(alarm_minutes(16), 15);
  EXPECT_EQ(alarm_minutes(60), 59);
}

}  // namespace
}  // namespace kesto
