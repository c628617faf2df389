/*
 * Checks the order of entries and their sort at three levels: the comparison entry_earlier, the
 * in-place sort_block_with, and sort_block, which takes its working area from a platform. Cases
 * are written as Entry values, turned into bytes by make_block, sorted, and compared with the
 * bytes of the expected order, so a lost or altered entry or a missing end marker shows as well as
 * a misplaced one. Larger inputs are compared with std::stable_sort over Entry::key(). Texts tell
 * entries with equal keys apart, which is how stability becomes visible.
 */
#include "entry/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "entry/entry.h"
#include "entry/sort_internal.h"
#include "platform/posix_platform.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/entries.h"

namespace kesto {
namespace {

using testing::Entry;
using testing::make_block;
using testing::parse_block;

// The date stays at Entry's defaults, so two results differ in key only by hour and minute.
Entry at(std::uint8_t hour, std::uint8_t minute, const std::string& text = "x") {
  Entry r;
  r.hour = hour;
  r.minute = minute;
  r.text = text;
  return r;
}

// Takes the block by value, so the caller's bytes survive for comparison. The scratch area has
// exactly the block's size, the least sort_block_with accepts, and is filled with 0xEE so that an
// entry read from bytes never copied there would come out visibly wrong.
std::vector<std::uint8_t> sorted_copy(std::vector<std::uint8_t> block) {
  std::vector<std::uint8_t> scratch(block.size(), 0xEE);
  sort_block_with(block, scratch.data());
  return block;
}

// --- entry_earlier -------------------------------------------------------

struct EarlierCase {
  const char* name;
  Entry a;
  Entry b;
  // Each pair is compared both ways; false in both directions means equal keys, which one
  // comparison alone could not show.
  bool a_earlier;
  bool b_earlier;
};

Entry key(std::uint8_t y, std::uint8_t mo, std::uint8_t d, std::uint8_t h, std::uint8_t mi) {
  return Entry{y, mo, d, h, mi, 0, "x"};
}

// Bytes of 128 or more count as negative: year 128 is -128 and minute 200 is -56, so both come
// before 0. In the cases where one byte decides, the bytes after it mostly point the other way, so
// a comparison in the wrong order of bytes fails.
TEST(EntryEarlierTest, ComparesTheFiveKeyBytesInOrderAsSignedNumbers) {
  const EarlierCase cases[] = {
      {"equal keys", key(88, 3, 4, 9, 30), key(88, 3, 4, 9, 30), false, false},
      {"year decides", key(87, 11, 30, 23, 59), key(88, 0, 0, 0, 0), true, false},
      {"month decides", key(88, 2, 30, 23, 59), key(88, 3, 0, 0, 0), true, false},
      {"day decides", key(88, 3, 3, 23, 59), key(88, 3, 4, 0, 0), true, false},
      {"hour decides", key(88, 3, 4, 8, 59), key(88, 3, 4, 9, 0), true, false},
      {"minute decides", key(88, 3, 4, 9, 0), key(88, 3, 4, 9, 30), true, false},
      {"year 128 before year 0", key(128, 0, 0, 0, 0), key(0, 0, 0, 0, 0), true, false},
      {"year 255 before year 0", key(255, 11, 30, 23, 59), key(0, 0, 0, 0, 0), true, false},
      {"minute 200 before minute 0", key(88, 3, 4, 9, 200), key(88, 3, 4, 9, 0), true, false},
  };
  for (const EarlierCase& c : cases) {
    const auto a = make_block({c.a});
    const auto b = make_block({c.b});
    EXPECT_EQ(entry_earlier(a.data(), b.data()), c.a_earlier) << c.name;
    EXPECT_EQ(entry_earlier(b.data(), a.data()), c.b_earlier) << c.name;
  }
}

// The sort's stability rests on this: if alarm or text took part, entries at the same time would
// be reordered instead of keeping their place in the file.
TEST(EntryEarlierTest, IgnoresAlarmAndText) {
  Entry a = key(88, 3, 4, 9, 30);
  Entry b = a;
  a.alarm = 60;
  a.text = "zzzz";
  b.text = "a";
  const auto ba = make_block({a});
  const auto bb = make_block({b});
  EXPECT_FALSE(entry_earlier(ba.data(), bb.data()));
  EXPECT_FALSE(entry_earlier(bb.data(), ba.data()));
}

// --- sort_block_with ------------------------------------------------------

struct SortCase {
  const char* name;
  std::vector<Entry> input;
  std::vector<Entry> expected;
};

TEST(SortBlockTest, SortsTheCasesOfADiary) {
  // As a signed byte 200 is -56, so this entry must come before year 0, and both before the entry
  // with the default year.
  Entry old_year = at(9, 0, "year 200");
  old_year.year = 200;
  Entry year0 = at(9, 0, "year 0");
  year0.year = 0;
  const SortCase cases[] = {
      {"empty block", {}, {}},
      {"one entry", {at(9, 0)}, {at(9, 0)}},
      {"same day out of order",
       {at(14, 0, "c"), at(9, 30, "b"), at(9, 0, "a")},
       {at(9, 0, "a"), at(9, 30, "b"), at(14, 0, "c")}},
      {"equal keys keep file order",
       {at(10, 0, "first"), at(9, 0, "early"), at(10, 0, "second"), at(10, 0, "third")},
       {at(9, 0, "early"), at(10, 0, "first"), at(10, 0, "second"), at(10, 0, "third")}},
      {"year byte 200 before year 0",
       {year0, at(9, 0, "1988"), old_year},
       {old_year, year0, at(9, 0, "1988")}},
      {"already in order",
       {at(8, 0), at(8, 30), at(9, 0, "long text here"), at(9, 0, "y")},
       {at(8, 0), at(8, 30), at(9, 0, "long text here"), at(9, 0, "y")}},
      {"equal to the previous but earlier than the one before",
       {at(9, 0, "a"), at(11, 0, "b"), at(10, 0, "c"), at(10, 0, "d")},
       {at(9, 0, "a"), at(10, 0, "c"), at(10, 0, "d"), at(11, 0, "b")}},
  };
  for (const SortCase& c : cases) {
    const auto block = make_block(c.input);
    const auto sorted = sorted_copy(block);
    EXPECT_EQ(sorted, make_block(c.expected)) << c.name;
  }
}

// A block with no entries counts as already in order, so the sort returns before it touches the
// scratch byte or the block.
TEST(SortBlockTest, BlockOfSizeOneStaysTheEndMarker) {
  std::vector<std::uint8_t> block = {0};
  std::uint8_t scratch = 0x55;
  sort_block_with(std::span{block.data(), 1}, &scratch);
  EXPECT_EQ(block, std::vector<std::uint8_t>{0});
}

// Day, month, hour and minute are derived from i so that every key is distinct and grows with i:
// 2999 gives month 2, day 6, 11:30. The year is the same throughout, so the radix sort skips that
// byte and makes four passes.
TEST(SortBlockTest, ReversedBlockOfThousandsOfEntriesComesOutAscending) {
  std::vector<Entry> descending;
  for (int i = 2999; i >= 0; --i) {
    Entry r;
    r.day = static_cast<std::uint8_t>(i / 48 % 28);
    r.month = static_cast<std::uint8_t>(i / 48 / 28);
    r.hour = static_cast<std::uint8_t>(i % 48 / 2);
    r.minute = static_cast<std::uint8_t>(i % 2 * 30);
    r.text = "entry " + std::to_string(i);
    descending.push_back(r);
  }
  std::vector<Entry> ascending(descending.rbegin(), descending.rend());
  const auto block = make_block(descending);
  ASSERT_LT(block.size(), kMaxBlockSize);
  EXPECT_EQ(sorted_copy(block), make_block(ascending));
}

TEST(SortBlockTest, DamagedTailIsKeptAsItWas) {
  // The last record claims 40 text bytes, but only 3 follow within the size.
  auto block = make_block({at(10, 0, "b"), at(9, 0, "a")});
  // Without the end marker the walker runs straight into the damaged record. The two sound entries
  // fill bytes 0 to 15, and only those are rewritten; the tail's hour 8 would bring it to the
  // front if it were sorted as an entry.
  block.pop_back();
  const std::vector<std::uint8_t> damaged = {40, 88, 0, 0, 8, 0, 0, 'a', 'b', 'c'};
  block.insert(block.end(), damaged.begin(), damaged.end());
  auto expected = make_block({at(9, 0, "a"), at(10, 0, "b")});
  expected.pop_back();
  expected.insert(expected.end(), damaged.begin(), damaged.end());
  EXPECT_EQ(sorted_copy(block), expected);
}

// Every key byte, not only the year, orders as a signed number: in each
// position a byte of 128 or more sorts before 0 and 127, whatever the bytes
// after it.
TEST(SortBlockTest, EachKeyByteSortsAsASignedNumber) {
  for (std::size_t position = 0; position < kKeySize; ++position) {
    std::vector<Entry> records;
    for (const std::uint8_t value : {std::uint8_t{127}, std::uint8_t{0}, std::uint8_t{255},
                                     std::uint8_t{128}, std::uint8_t{1}}) {
      // The untouched bytes are equal in all five records and get no counting pass. Two passes run
      // for the first four positions and one for the last, so the sorted keys are found once in
      // the first array and once in the spare one.
      std::uint8_t bytes[kKeySize] = {88, 3, 4, 9, 30};
      bytes[position] = value;
      // A later byte that would reverse the order if it counted first.
      if (position + 1 < kKeySize) bytes[position + 1] = static_cast<std::uint8_t>(value ^ 0x55);
      records.push_back(
          Entry{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], 0, std::to_string(value)});
    }
    std::vector<Entry> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
    // Guards the reference itself: with an unsigned key() the value 0 would lead, and the
    // comparison below would demand the wrong order.
    ASSERT_EQ(expected.front().text, "128") << "the reference orders signed";
    EXPECT_EQ(parse_block(sorted_copy(make_block(records))), expected) << "position " << position;
  }
}

// The sort against std::stable_sort of the parsed records, on seeded random
// diaries given in random, ascending and descending order.
TEST(SortBlockTest, AgreesWithAStableSortOfTheRecords) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 400)(rng);
    // Few distinct days, so that equal keys are common.
    const int days = std::uniform_int_distribution<int>(1, 30)(rng);
    std::vector<Entry> records;
    for (std::size_t i = 0; i < count; ++i) {
      Entry r = testing::random_record(rng, days, 64);
      // For i = 17 the year is 145, or -111 as a signed byte, so these entries belong before those
      // with years up to 127.
      if (i % 17 == 0) r.year = static_cast<std::uint8_t>(128 + i % 100);  // out of range
      r.text = std::to_string(i) + ":" + r.text;                           // tells equal keys apart
      records.push_back(r);
    }
    const auto by_key = [](const Entry& a, const Entry& b) { return a.key() < b.key(); };
    std::vector<Entry> ascending = records;
    std::stable_sort(ascending.begin(), ascending.end(), by_key);
    std::vector<Entry> descending = records;
    // Swapping the arguments reverses the keys but leaves equal keys in record order, so this is
    // not simply ascending read backwards. All three inputs therefore have the same expected
    // result.
    std::stable_sort(descending.begin(), descending.end(),
                     [&](const Entry& a, const Entry& b) { return by_key(b, a); });

    for (const auto* input : {&records, &ascending, &descending}) {
      std::vector<Entry> expected = *input;
      std::stable_sort(expected.begin(), expected.end(), by_key);
      const auto sorted = sorted_copy(make_block(*input));
      ASSERT_EQ(parse_block(sorted), expected) << "seed " << seed;
      ASSERT_EQ(sorted, make_block(expected)) << "seed " << seed;
    }
  }
}

// --- sort_block -------------------------------------------------------------

// The platform of a sort: a real one behind a fault-injecting one.
struct SortPlatform {
  // Must stay declared before platform, which is constructed from it; members are initialized in
  // order of declaration.
  PosixPlatform posix;
  testing::CapturingPlatform platform{posix};
};

TEST(SortBlockTest, SortsWithOneScratchAreaAndReleasesIt) {
  SortPlatform f;
  auto block = make_block({at(14, 0, "c"), at(9, 30, "b"), at(9, 0, "a")});
  // The count taken before the sort must be reached again after it. Three entries of 8 bytes and
  // the end marker need one area of 73 bytes: 48 for the two key arrays and 25 for the scratch
  // copy.
  const long live = f.platform.live_allocations();
  EXPECT_TRUE(sort_block(f.platform, block).ok());
  EXPECT_EQ(block, make_block({at(9, 0, "a"), at(9, 30, "b"), at(14, 0, "c")}));
  EXPECT_EQ(f.platform.live_allocations(), live);
}

TEST(SortBlockTest, NoScratchAreaAbortsWithCode6AndLeavesTheBlock) {
  SortPlatform f;
  const auto unsorted = make_block({at(14, 0, "c"), at(9, 0, "a")});
  auto block = unsorted;
  // Makes the first allocation fail. sort_block asks for its area after only reading the block, so
  // no entry has moved when it gives up.
  f.platform.fail_allocation(1);
  EXPECT_EQ(sort_block(f.platform, block), Status::abort(ABORT_OUT_OF_MEMORY));
  EXPECT_EQ(block, unsorted);
  EXPECT_EQ(f.platform.live_allocations(), 0);
}

}  // namespace
}  // namespace kesto
