#include "entry/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "entry/entry_combine.h"
#include "tests/support/entries.h"
#include "tests/support/entry_rules.h"
#include "tests/support/session_fixture.h"

namespace kesto {
namespace {

using testing::Entry;
using testing::make_block;
using testing::parse_block;
using Bytes = std::vector<std::uint8_t>;

const std::string kTruncatedLine = "*** WARNING *** Text truncated";

Entry at(std::uint8_t hour, std::uint8_t minute, const std::string& text, std::uint8_t alarm = 0) {
  Entry r;
  r.hour = hour;
  r.minute = minute;
  r.text = text;
  r.alarm = alarm;
  return r;
}

// The record at index i of a long run of distinct half hours.
Entry nth_slot(int i, const std::string& text) {
  Entry r;
  r.year = static_cast<std::uint8_t>(80 + i / (48 * 28 * 12));
  r.month = static_cast<std::uint8_t>(i / (48 * 28) % 12);
  r.day = static_cast<std::uint8_t>(i / 48 % 28);
  r.hour = static_cast<std::uint8_t>(i % 48 / 2);
  r.minute = static_cast<std::uint8_t>(i % 2 * 30);
  r.text = text;
  return r;
}

std::string printable(const std::string& s) {
  std::string p = s;
  for (char& c : p) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = '.';
  }
  return p;
}

// A session with the two input blocks, the merge, its keep-alives and what
// it logged.
class MergeHarness {
 public:
  explicit MergeHarness(std::uint8_t language = 0) : f(language) {}

  // Blocks go into areas of exactly their size, so that a read past them
  // shows under the address sanitizer.
  void copy_into(kesto::Block& block, const Bytes& bytes) {
    ASSERT_TRUE(block.renew(std::max<std::size_t>(bytes.size(), 1)).ok());
    std::copy(bytes.begin(), bytes.end(), block.data());
    block.set_size(bytes.size());
  }
  void set_work(const std::vector<Entry>& records) {
    copy_into(f.session.work_block, make_block(records));
  }
  void set_handheld_bytes(const Bytes& bytes) { copy_into(f.session.handheld_block, bytes); }
  void set_handheld(const std::vector<Entry>& records) { set_handheld_bytes(make_block(records)); }
  void set_blocks(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    set_work(a);
    set_handheld(b);
  }

  // Runs the merge; keep_alives counts the keep-alives it asked for.
  Status run() {
    keep_alives = 0;
    BlockBuilder out(f.session.merged_block, [this] {
      ++keep_alives;
      return Status{};
    });
    return merge_blocks(f.session.work_block.bytes(), f.session.handheld_block.bytes(), out,
                        f.session.log);
  }
  // The merged block of a merge that succeeds.
  Bytes merge() {
    EXPECT_TRUE(run().ok());
    const kesto::Block& merged = f.session.merged_block;
    return Bytes(merged.data(), merged.data() + merged.size());
  }
  std::uint8_t warning_count() const { return f.session.log.warning_count(); }
  std::vector<std::string> log_lines() {
    f.session.log.close();
    std::vector<std::string> lines;
    if (!testing::file_exists("KESTO.LOG")) return lines;
    const std::string log = testing::read_file("KESTO.LOG");
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(log.substr(start, end - start));
    }
    EXPECT_EQ(start, log.size()) << "last log line not ended";
    return lines;
  }

  testing::SessionFixture f;
  int keep_alives = -1;
};

class MergeTest : public ::testing::Test {
 protected:
  MergeHarness h;
};

// --- text_contains ----------------------------------------------------------

struct ContainsCase {
  const char* t;
  const char* s;
  bool found;
};

TEST(TextContainsTest, FoldsOnlyAToZ) {
  const ContainsCase cases[] = {
      {"lunch at noon", "Lunch", true},
      {"LUNCH", "lunch", true},
      {"meet Bob", "BOB", true},  // at the very end
      {"abc", "abcd", false},     // longer than the text
      {"abc", "", false},         // an empty text is never found
      {"", "", false},
      {"Pay rent", "Dentist", false},
      {"caf\x82 noir", "CAF\x82", true},    // an accented byte matches itself
      {"caf\x82 noir", "CAF\x90", false},   // but not its capital
      {"x\x82t\x82 y", "\x82T\x82", true},  // a shorter text beginning with a byte >= 128
      {"[note]", "{NOTE}", false},          // brackets are not letters
      {"@home", "`HOME", false},
      {"aaab", "aab", true},  // a first attempt that fails part way
  };
  for (const ContainsCase& c : cases) {
    const auto* t = reinterpret_cast<const std::uint8_t*>(c.t);
    const auto* s = reinterpret_cast<const std::uint8_t*>(c.s);
    EXPECT_EQ(text_contains({t, std::strlen(c.t)}, {s, std::strlen(c.s)}), c.found)
        << '"' << c.t << "\" / \"" << c.s << '"';
  }
}

TEST(TextContainsTest, ReadsOnlyTheLengthsGiven) {
  const std::uint8_t t[] = {'a', 'b', 'c', 'd'};
  const std::uint8_t s[] = {'c', 'd'};
  EXPECT_FALSE(text_contains({t, 3}, {s, 2}));
  EXPECT_TRUE(text_contains({t, 4}, {s, 2}));
  EXPECT_TRUE(text_contains({t, 3}, {s, 1}));
}

// --- merge_blocks: the walk ---------------------------------------------------

TEST_F(MergeTest, TwoEmptyBlocksGiveTheEndMarkerAlone) {
  h.set_blocks({}, {});
  EXPECT_EQ(h.merge(), Bytes{0});
  EXPECT_EQ(h.keep_alives, 0);
  EXPECT_TRUE(h.log_lines().empty());
}

TEST(MergeWalkTest, OneSideEmptyGivesACopyOfTheOther) {
  const std::vector<Entry> entries = {at(8, 0, "Breakfast", 1), at(9, 30, "Dentist"),
                                      at(9, 30, "Dentist"), at(14, 0, "Call Bob", 16)};
  {
    MergeHarness h;
    h.set_blocks({}, entries);
    EXPECT_EQ(h.merge(), make_block(entries)) << "empty PC block";
  }
  {
    MergeHarness h;
    h.set_blocks(entries, {});
    EXPECT_EQ(h.merge(), make_block(entries)) << "empty handheld block";
  }
}

TEST_F(MergeTest, EntriesAtDifferentTimesAreInterleaved) {
  h.set_blocks({at(8, 0, "a"), at(10, 0, "c"), at(10, 30, "d")}, {at(9, 0, "b"), at(11, 0, "e")});
  EXPECT_EQ(h.merge(), make_block({at(8, 0, "a"), at(9, 0, "b"), at(10, 0, "c"), at(10, 30, "d"),
                                   at(11, 0, "e")}));
  EXPECT_EQ(h.warning_count(), 0);
  EXPECT_EQ(h.keep_alives, 0);
}

TEST_F(MergeTest, TwoPcEntriesAndOneHandheldEntryAtTheSameTime) {
  h.set_blocks({at(9, 0, "Pay rent", 5), at(9, 0, "Gym")}, {at(9, 0, "Dentist", 9)});
  EXPECT_EQ(h.merge(), make_block({at(9, 0, "Pay rent+Dentist", 5), at(9, 0, "Gym")}));
}

// What the calendar import tells of a merge: the handheld's entries at new
// times, and the pairs whose combination is not the PC's entry as it was.
TEST_F(MergeTest, CountsTheEntriesAddedAndThePcEntriesChanged) {
  h.set_blocks({at(8, 0, "same"), at(9, 0, "Lunch at noon"), at(10, 0, "Pay rent"),
                at(11, 0, "no alarm"), at(12, 0, "pc only")},
               {at(7, 0, "new"), at(8, 0, "same"), at(9, 0, "NOON"), at(10, 0, "Dentist"),
                at(11, 0, "no alarm", 5), at(13, 0, "new too")});
  BlockBuilder out(h.f.session.merged_block, nullptr);
  MergeCounts counts{99, 99};
  ASSERT_TRUE(merge_blocks(h.f.session.work_block.bytes(), h.f.session.handheld_block.bytes(), out,
                           h.f.session.log, &counts)
                  .ok());
  EXPECT_EQ(counts.added, 2u);    // 7:00 and 13:00
  EXPECT_EQ(counts.changed, 2u);  // 10:00 joined, 11:00 took the alarm
}

TEST_F(MergeTest, ReplacesAnEarlierMergedBlock) {
  h.copy_into(h.f.session.merged_block, {1, 2, 3});
  h.set_blocks({at(9, 0, "a")}, {});
  const long live_before = h.f.platform.live_allocations();
  EXPECT_EQ(h.merge(), make_block({at(9, 0, "a")}));
  EXPECT_EQ(h.f.platform.live_allocations(), live_before);
}

// --- merge_blocks: pairs with equal keys ------------------------------------------

// The worked cases, with the warning's line pair in the log.
struct PairCase {
  const char* name;
  std::string a;
  std::string b;
  std::string text;  // of the output entry
  bool b_head;       // the output is B's entry
  bool warned;
};

TEST(MergePairTest, CombinesEqualKeysAsInTheWorkedCases) {
  const std::string a60(60, 'p');
  const std::string a63(63, 'q');
  const std::string a64(64, 'r');
  const std::string b10 = "0123456789";
  const PairCase cases[] = {
      {"contained, B longer", "Lunch", "lunch at noon", "lunch at noon", true, false},
      {"equal apart from case", "LUNCH", "lunch", "LUNCH", false, false},
      {"joined whole", "Pay rent", "Dentist", "Pay rent+Dentist", false, false},
      {"60 + 10 cut to 64", a60, b10, a60 + "+012", false, true},
      {"63 + any", a63, b10, a63 + "+", false, true},
      {"64 + any", a64, b10, a64, false, true},
      // The joins at the limit: 64 bytes whole, one byte more cut.
      {"La + 1 + Lb = 64", std::string(40, 'x'), std::string(23, 'y'),
       std::string(40, 'x') + "+" + std::string(23, 'y'), false, false},
      {"La + 1 + Lb = 65", std::string(40, 'x'), std::string(24, 'y'),
       std::string(40, 'x') + "+" + std::string(23, 'y'), false, true},
      {"shorter text begins with 128", "\x80t\x82", "go to \x80T\x82 now", "go to \x80T\x82 now",
       true, false},
      {"A longer contains B", "Lunch at noon", "NOON", "Lunch at noon", false, false},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    MergeHarness h;
    // Both have alarms, so the head shows whose entry the output is.
    const Entry a = at(9, 30, c.a, 5);
    const Entry b = at(9, 30, c.b, 9);
    h.set_blocks({at(8, 0, "before"), a}, {b, at(10, 0, "after")});
    Entry expected = c.b_head ? b : a;
    expected.text = c.text;
    EXPECT_EQ(h.merge(), make_block({at(8, 0, "before"), expected, at(10, 0, "after")}));
    EXPECT_EQ(h.warning_count(), c.warned ? 1 : 0);
    if (c.warned) {
      EXPECT_EQ(h.log_lines(), (std::vector<std::string>{c.a + "+" + c.b, kTruncatedLine}));
    } else {
      EXPECT_TRUE(h.log_lines().empty());
    }
  }
}

struct AlarmCase {
  const char* name;
  const char* a_text;
  const char* b_text;
  std::uint8_t a_alarm;
  std::uint8_t b_alarm;
  std::uint8_t alarm;
};

// A join cut to 64 characters must not end in what reads back as an alarm
// mark when the merged entry has no alarm: the text stops before it.
TEST(MergePairTest, ACutJoinNeverEndsInAMarkOfAnAlarmItLacks) {
  const std::string a50(50, 'p');
  struct Case {
    const char* name;
    std::string b;
    std::uint8_t b_alarm;
    std::string text;
    std::uint8_t alarm;
  };
  const Case cases[] = {
      {"bare mark at the cut", "abcdefghij(A)zzzz", 0, a50 + "+abcdefghij", 0},
      {"mark and a digit", "abcdefghi(a)12 rest", 0, a50 + "+abcdefghi", 0},
      {"marks after marks", "x(A)(A)(A)(A)yy", 0, a50 + "+x", 0},
      // With an alarm the entry's own mark follows the text when it is written.
      {"the entry has an alarm", "abcdefghij(A)zzzz", 9, a50 + "+abcdefghij(A)", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeHarness h;
    h.set_blocks({at(9, 30, a50)}, {at(9, 30, c.b, c.b_alarm)});
    EXPECT_EQ(h.merge(), make_block({at(9, 30, c.text, c.alarm)}));
    EXPECT_EQ(h.warning_count(), 1);
    EXPECT_EQ(h.log_lines(), (std::vector<std::string>{a50 + "+" + c.b, kTruncatedLine}));
  }
}

TEST(MergePairTest, TakesTheHandheldAlarmOnlyWhenThePcEntryHasNone) {
  const AlarmCase cases[] = {
      {"joined, A none", "Pay rent", "Dentist", 0, 16, 16},
      {"joined, both", "Pay rent", "Dentist", 3, 16, 3},
      {"joined, B none", "Pay rent", "Dentist", 3, 0, 3},
      {"A kept, A none", "LUNCH", "lunch", 0, 7, 7},
      {"A kept, A has one", "Lunch at noon", "lunch", 2, 7, 2},
      {"B copy, B none", "Lunch", "Lunch at noon", 9, 0, 0},
      {"B copy, both", "Lunch", "Lunch at noon", 9, 4, 4},
  };
  for (const AlarmCase& c : cases) {
    SCOPED_TRACE(c.name);
    MergeHarness h;
    h.set_blocks({at(9, 0, c.a_text, c.a_alarm)}, {at(9, 0, c.b_text, c.b_alarm)});
    const auto merged = parse_block(h.merge());
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].alarm, c.alarm);
  }
}

TEST(MergePairTest, WarningUsesTheTextOfTheCurrentLanguage) {
  MergeHarness h(2);
  h.set_blocks({at(9, 0, std::string(64, 'r'))}, {at(9, 0, "Zahnarzt")});
  h.merge();
  EXPECT_EQ(h.log_lines(),
            (std::vector<std::string>{std::string(64, 'r') + "+Zahnarzt",
                                      "*** WARNING *** Die text ist truncauatelamant"}));
}

// --- merge_blocks: handheld blocks as received ------------------------------------

TEST_F(MergeTest, HandheldBlockWithoutEndMarkerStopsAtItsAnnouncedSize) {
  Bytes b = make_block({at(9, 0, "b1"), at(11, 0, "b2")});
  b.pop_back();  // no end marker; the area is exactly the announced size
  h.set_work({at(10, 0, "a1"), at(12, 0, "a2")});
  h.set_handheld_bytes(b);
  EXPECT_EQ(h.merge(),
            make_block({at(9, 0, "b1"), at(10, 0, "a1"), at(11, 0, "b2"), at(12, 0, "a2")}));
}

TEST_F(MergeTest, HandheldRecordRunningPastTheAnnouncedSizeEndsTheHandheldSide) {
  Bytes b = make_block({at(9, 0, "b1")});
  b.pop_back();
  const Bytes damaged = {200, 88, 0, 0, 9, 30, 0, 'o', 'v', 'e', 'r'};
  b.insert(b.end(), damaged.begin(), damaged.end());
  h.set_work({at(10, 0, "a1")});
  h.set_handheld_bytes(b);
  EXPECT_EQ(h.merge(), make_block({at(9, 0, "b1"), at(10, 0, "a1")}));
}

TEST_F(MergeTest, LongHandheldTextsOverrunNothing) {
  const std::string b200(200, 'h');
  const std::string b255(255, 'k');
  h.set_work({at(8, 0, "alone"), at(9, 0, "short"), at(10, 0, std::string(64, 'm'))});
  h.set_handheld({at(7, 0, b255), at(9, 0, b200), at(10, 0, b255)});
  EXPECT_EQ(h.merge(),
            make_block({at(7, 0, b255), at(8, 0, "alone"), at(9, 0, "short+" + b200.substr(0, 58)),
                        at(10, 0, std::string(64, 'm'))}));
  EXPECT_EQ(h.warning_count(), 2);
  // The inputs (206 and 320 bytes) are reported whole on the console and
  // logged up to the longest log line.
  const std::string long_input = std::string(64, 'm') + "+" + b255;
  EXPECT_NE(h.f.platform.out.find(long_input + "\n"), std::string::npos);
  EXPECT_EQ(h.log_lines(), (std::vector<std::string>{"short+" + b200, kTruncatedLine,
                                                     long_input.substr(0, 255), kTruncatedLine}));
}

TEST_F(MergeTest, HandheldTextContainingTheShorterOneIsTakenWhole) {
  const std::string b100 = std::string(50, '.') + "lunch" + std::string(45, '.');
  h.set_blocks({at(9, 0, "LUNCH", 3)}, {at(9, 0, b100)});
  EXPECT_EQ(h.merge(), make_block({at(9, 0, b100)}));
}

// --- merge_blocks: growth and limits --------------------------------------------

// Two interleaved blocks of n entries of 40 bytes each (33 text bytes).
void set_large_blocks(MergeHarness& h, int n, std::size_t extra_text = 0) {
  std::vector<Entry> a, b;
  for (int i = 0; i < n; ++i) {
    a.push_back(nth_slot(2 * i, std::string(33, 'a')));
    b.push_back(nth_slot(2 * i + 1, std::string(33, 'b')));
  }
  if (extra_text > 0) b.push_back(nth_slot(2 * n + 1, std::string(extra_text, 'z')));
  h.set_blocks(a, b);
}

TEST_F(MergeTest, GrowsBy20000BytesWithAKeepAliveEachTime) {
  // 819 + 819 entries of 40 bytes, one of 13 and the end marker: 65534 bytes,
  // the largest block the server sends, passing 20000 - 512, 40000 - 512 and
  // 60000 - 512 bytes on the way.
  set_large_blocks(h, 819, 6);
  const Bytes merged = h.merge();
  EXPECT_EQ(merged.size(), kMaxBuiltBlockSize);
  EXPECT_EQ(h.keep_alives, 3);
  const auto records = parse_block(merged);
  ASSERT_EQ(records.size(), 2u * 819 + 1);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i], nth_slot(static_cast<int>(i), std::string(33, i % 2 ? 'b' : 'a')));
  }
  EXPECT_EQ(merged.back(), kEndMarker);
}

TEST(MergeGrowthTest, EnlargesOnlyWhenMoreThan20000Less512BytesAreInUse) {
  struct {
    std::size_t extra_text;
    std::size_t size;
    int keep_alives;
  } const cases[] = {
      {41, 19489, 0},  // 486 entries of 40 bytes and one of 48: 19488 in use
      {42, 19490, 1},  // one byte more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra_text);
    MergeHarness h;
    set_large_blocks(h, 243, c.extra_text);
    EXPECT_EQ(h.merge().size(), c.size);
    EXPECT_EQ(h.keep_alives, c.keep_alives);
  }
}

using MergeFailureTest = MergeTest;

TEST_F(MergeFailureTest, NoMemoryForTheMergedBlockAbortsWithCode6) {
  h.set_blocks({at(9, 0, "a")}, {at(9, 0, "b")});
  h.f.platform.fail_allocation(1);  // the merged block
  EXPECT_EQ(h.run(), Status::abort(ABORT_OUT_OF_MEMORY));
  EXPECT_EQ(h.keep_alives, 0);
}

TEST_F(MergeFailureTest, NoMemoryForAnEnlargementAbortsWithCode6) {
  set_large_blocks(h, 300);
  h.f.platform.fail_allocation(2);  // the merged block, then its enlargement
  EXPECT_EQ(h.run(), Status::abort(ABORT_OUT_OF_MEMORY));
  EXPECT_EQ(h.keep_alives, 1);
}

TEST_F(MergeFailureTest, AMergedBlockOf65535BytesOrMoreAbortsWithCode6) {
  // 65535 bytes: announced as 255, 255, the handheld would take it for a keep-alive.
  set_large_blocks(h, 819, 7);
  EXPECT_EQ(h.run(), Status::abort(ABORT_OUT_OF_MEMORY));
  EXPECT_EQ(h.keep_alives, 3);
}

TEST_F(MergeFailureTest, AKeepAliveThatFailsEndsTheMergeWithItsStatus) {
  set_large_blocks(h, 300);
  BlockBuilder out(h.f.session.merged_block, [] { return Status::link_ended(); });
  EXPECT_EQ(merge_blocks(h.f.session.work_block.bytes(), h.f.session.handheld_block.bytes(), out,
                         h.f.session.log),
            Status::link_ended());
}

// --- merge_blocks against the rules ------------------------------------------------

std::vector<Entry> random_sorted(std::mt19937& rng, std::size_t count, int days,
                                 std::size_t max_text) {
  std::vector<Entry> records;
  for (std::size_t i = 0; i < count; ++i)
    records.push_back(testing::random_record(rng, days, max_text));
  std::stable_sort(records.begin(), records.end(), testing::earlier);
  return records;
}

TEST(MergeRulesTest, AgreesWithTheRulesOnRandomSortedBlocks) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Every fifth seed makes blocks large enough to enlarge the merged block.
    const std::size_t most = seed % 5 == 0 ? 700 : 120;
    const int days = std::uniform_int_distribution<int>(1, 40)(rng);
    const auto a =
        random_sorted(rng, std::uniform_int_distribution<std::size_t>(0, most)(rng), days, 64);
    // The handheld sends texts of up to 64 bytes; some seeds go beyond.
    const auto b = random_sorted(rng, std::uniform_int_distribution<std::size_t>(0, most)(rng),
                                 days, seed % 4 == 0 ? 120 : 64);
    const testing::MergeOutcome expected = testing::merge(a, b);
    ASSERT_LT(make_block(expected.merged).size(), kMaxBlockSize);

    MergeHarness h;
    h.set_blocks(a, b);
    MergeCounts counts;
    BlockBuilder out(h.f.session.merged_block, [&h] {
      ++h.keep_alives;
      return Status{};
    });
    h.keep_alives = 0;
    ASSERT_TRUE(merge_blocks(h.f.session.work_block.bytes(), h.f.session.handheld_block.bytes(),
                             out, h.f.session.log, &counts)
                    .ok());
    const kesto::Block& block = h.f.session.merged_block;
    const Bytes merged(block.data(), block.data() + block.size());
    EXPECT_EQ(parse_block(merged), expected.merged);
    EXPECT_EQ(merged, make_block(expected.merged));
    EXPECT_EQ(h.keep_alives, testing::merge_keep_alives(expected.merged));
    EXPECT_EQ(counts.added, expected.added);
    EXPECT_EQ(counts.changed, expected.changed);
    const std::size_t warnings = expected.cut_inputs.size();
    EXPECT_EQ(h.warning_count(), warnings > 99 ? 255 : warnings);
    std::vector<std::string> lines;
    for (const std::string& input : expected.cut_inputs) {
      lines.push_back(printable(input.substr(0, 255)));  // the log's longest line
      lines.push_back(kTruncatedLine);
    }
    EXPECT_EQ(h.log_lines(), lines);
  }
}

}  // namespace
}  // namespace kesto
