// Blocks of valid entries written to a text diary file and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/text/text_diary_fixture.h"
#include "tests/support/entry_rules.h"

namespace kesto::testing {
namespace {

// Any byte that a text line can carry: not LF, CR or Ctrl-Z (line ends and
// the end of the file) and not a tab (read back as a space).
char random_text_byte(std::mt19937& rng) {
  for (;;) {
    const int c = std::uniform_int_distribution<int>(0, 255)(rng);
    if (c != '\n' && c != '\r' && c != 0x1A && c != '\t') return static_cast<char>(c);
  }
}

std::string random_text(std::mt19937& rng) {
  const int length = std::uniform_int_distribution<int>(1, 64)(rng);
  std::string text;
  while (static_cast<int>(text.size()) < length) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
        text += "(A)";
        break;
      case 1:
        text += "(a)1";
        break;
      case 2:
        text += ' ';
        break;
      default:
        text += random_text_byte(rng);
        break;
    }
  }
  text.resize(static_cast<std::size_t>(length));
  // A text that ends in a mark would lose it; its last byte is changed so
  // that other matter follows the last "(A)".
  if (ends_like_alarm_mark(text)) text.back() = 'x';
  return text;
}

std::vector<Entry> random_block(std::mt19937& rng) {
  using Key = std::tuple<int, int, int, int, int>;
  std::set<Key> keys;
  const int count = std::uniform_int_distribution<int>(0, 150)(rng);
  // Few years and months, so that many entries share a day.
  const int first_year = std::uniform_int_distribution<int>(0, 97)(rng);
  for (int i = 0; i < count; ++i) {
    const int year = first_year + std::uniform_int_distribution<int>(0, 2)(rng);
    const int month = std::uniform_int_distribution<int>(0, 11)(rng);
    const int length = days_in_month(year, month);
    const int day = std::uniform_int_distribution<int>(0, std::min(length - 1, 3))(rng) +
                    (std::uniform_int_distribution<int>(0, 1)(rng) ? length - 4 : 0);
    const int hour = std::uniform_int_distribution<int>(0, 23)(rng);
    const int minute = std::uniform_int_distribution<int>(0, 1)(rng) * 30;
    keys.insert({year, month, day, hour, minute});
  }
  std::vector<Entry> block;
  for (const auto& [year, month, day, hour, minute] : keys) {
    const int alarm = std::uniform_int_distribution<int>(0, 60)(rng);
    const auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
    block.push_back({byte(year), byte(month), byte(day), byte(hour), byte(minute), byte(alarm),
                     random_text(rng)});
  }
  return block;
}

std::vector<std::uint8_t> read_back(DiaryState& d) {
  std::vector<std::uint8_t> block;
  reset_last_date(d.reader.date);
  TextFile file(d.files());
  EXPECT_EQ(file.open("DIARY.TXT", OPEN_READ), Status{});
  std::uint8_t line[kTextBufferSize];
  while (file.is_open()) {
    const ReadResult got = file.read_line(line, kTextBufferSize);
    EXPECT_EQ(got.status, Status{});
    if (!got.status.ok()) break;
    EXPECT_EQ(got.at_end, !file.is_open());
    if (got.count == 0) continue;
    std::size_t appended = 0;
    EXPECT_TRUE(parse_diary_line(d.reader, {line, got.count}, d.place, appended).ok());
    block.insert(block.end(), d.place, d.place + appended);
  }
  return block;
}

TEST(DiaryRoundTrip, RandomBlocksReadBackUnchanged) {
  const CountrySettings layouts[] = {country(0, '-'), country(1, '/'), country(2, '.', '.')};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const std::vector<Entry> entries = random_block(rng);
    std::vector<std::uint8_t> expected;
    for (const Entry& f : entries) {
      const std::vector<std::uint8_t> e = make_entry(f);
      expected.insert(expected.end(), e.begin(), e.end());
    }
    for (const CountrySettings& layout : layouts) {
      DiaryState d(layout);
      ASSERT_EQ(d.create_pc_file(), Status{});
      for (const Entry& f : entries) ASSERT_TRUE(d.write(f).ok());
      ASSERT_EQ(d.file.close(), Status{});

      EXPECT_EQ(read_back(d), expected)
          << "seed " << seed << ", date_order " << int{layout.date_order};
      EXPECT_EQ(d.session().log.error_count(), 0);
      EXPECT_EQ(d.session().log.warning_count(), 0);
      EXPECT_FALSE(file_exists("KESTO.LOG"));
    }
  }
}

// Blocks as a handheld may send them: unsorted, several entries at one date
// and time, texts holding line ends and Ctrl-Z. Every entry reads back, in
// block order, with a space for each byte the file cannot carry, and each
// entry that held one was reported once.
TEST(DiaryRoundTrip, UnsortedBlocksWithStructureBytesReadBackWhole) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Entry> entries = random_block(rng);
    const std::vector<Entry> copy = entries;
    // Repeats and disorder: copies of some entries at random places.
    for (const Entry& f : copy) {
      if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, entries.size())(rng);
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), f);
      }
    }
    std::vector<std::uint8_t> expected;
    int reported = 0;
    for (Entry& f : entries) {
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        const char structure[] = {'\n', '\r', '\x1a'};
        const auto at = std::uniform_int_distribution<std::size_t>(0, f.text.size() - 1)(rng);
        const char was = f.text[at];
        f.text[at] = structure[std::uniform_int_distribution<int>(0, 2)(rng)];
        // A blank in place of the matter after the last "(A)" would make it a mark.
        if (ends_like_alarm_mark(f.text)) f.text[at] = was;
      }
      Entry read = f;
      std::replace_if(
          read.text.begin(), read.text.end(),
          [](char c) { return c == '\n' || c == '\r' || c == '\x1a'; }, ' ');
      if (read.text != f.text) ++reported;
      const std::vector<std::uint8_t> e = make_entry(read);
      expected.insert(expected.end(), e.begin(), e.end());
    }

    DiaryState d;
    ASSERT_EQ(d.create_pc_file(), Status{});
    for (const Entry& f : entries) ASSERT_TRUE(d.write(f).ok());
    ASSERT_EQ(d.file.close(), Status{});
    EXPECT_EQ(d.session().log.warning_count(), reported <= 99 ? reported : 255) << "seed " << seed;
    d.session().log.reset_counts();
    d.session().log.close();

    EXPECT_EQ(read_back(d), expected) << "seed " << seed;
    EXPECT_EQ(d.session().log.error_count(), 0) << "seed " << seed;
    EXPECT_EQ(d.session().log.warning_count(), 0) << "seed " << seed;
  }
}

// Parses one line after the date line of a fresh file; the record, if any.
std::vector<std::uint8_t> parse_one(DiaryState& d, const std::string& line) {
  reset_last_date(d.reader.date);
  EXPECT_EQ(d.parse("12/03/87"), 0);
  const int n = d.parse(line);
  return std::vector<std::uint8_t>(d.place, d.place + n);
}

// File to block to file to block, with texts longer than the 64 characters
// kept and marks, digits and blanks near the cut: the second block is the
// first, so the cut gave no entry an alarm of its own or lost one.
TEST(DiaryRoundTrip, CutTextsKeepTheirAlarmAndTextThroughARoundTrip) {
  std::mt19937 rng(12);
  const char* pieces[] = {"(A)", "(a)", " ", "5", "07", "99", "x", "(A)1"};
  int with_alarm = 0;
  int cut_back = 0;
  DiaryState d;
  for (int i = 0; i < 1500; ++i) {
    std::string text(static_cast<std::size_t>(std::uniform_int_distribution<int>(50, 62)(rng)),
                     'y');
    while (text.size() < 75) text += pieces[std::uniform_int_distribution<int>(0, 7)(rng)];
    if (std::uniform_int_distribution<int>(0, 1)(rng)) text += "(A)" + std::to_string(i % 60);
    const std::string line = "  10:00 " + text;

    d.session().log.reset_counts();
    const std::vector<std::uint8_t> first = parse_one(d, line);
    if (first.empty()) continue;  // a line whose own mark is of 60 minutes or more
    ASSERT_EQ(d.session().log.error_count(), 0) << line;
    ASSERT_EQ(d.session().log.warning_count(), 1) << line;  // the cut
    const std::uint8_t alarm = extract_alarm_mark(bytes_of(text)).alarm;
    EXPECT_EQ(first[ENTRY_ALARM], alarm) << line;  // the line's own alarm, no other
    if (alarm != 0) ++with_alarm;
    if (first[ENTRY_TEXT_LENGTH] < 64) ++cut_back;

    // No durable replacement 1500 times over.
    ASSERT_EQ(d.create_pc_file(CreateKind::in_place), Status{});
    reset_last_date(d.writer.date);
    ASSERT_TRUE(write_diary_entry(d.writer, first.data()).ok());
    const std::string file = d.close_and_read();
    const std::size_t entry_line = file.find("\r\n") + 2;
    ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
    const std::string written = file.substr(entry_line, file.size() - 2 - entry_line);

    d.session().log.reset_counts();
    EXPECT_EQ(parse_one(d, written), first) << line;
    EXPECT_EQ(d.session().log.error_count(), 0) << written;
    EXPECT_EQ(d.session().log.warning_count(), 0) << written;
  }
  // The pieces reach both kinds of entry and the cut back.
  EXPECT_GT(with_alarm, 300);
  EXPECT_GT(cut_back, 40);
}

TEST(DiaryRoundTrip, TrailingMarkDetectorAgreesWithTheReader) {
  std::mt19937 rng(7);
  DiaryState d;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(1, 6)(rng);
    const char* choices[] = {"(A)", "(a)", " ", "1", "23", "x", "\x01", "(A)99", "(A)123"};
    for (int p = 0; p < pieces; ++p) {
      text += choices[std::uniform_int_distribution<int>(0, 8)(rng)];
    }
    const AlarmMark mark = extract_alarm_mark(bytes_of(text));
    if (mark.too_early) {
      // The reader reports these; the detector still saw a mark.
      EXPECT_TRUE(ends_like_alarm_mark(text)) << text;
      continue;
    }
    EXPECT_EQ(mark.text_length < static_cast<int>(text.size()), ends_like_alarm_mark(text)) << text;
  }
}

}  // namespace
}  // namespace kesto::testing
