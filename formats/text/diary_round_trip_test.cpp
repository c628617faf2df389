// Blocks of valid entries written to a text diary file and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/text/diary_test_helpers.h"

namespace kesto::testing {
namespace {

// True when text ends in what the reader takes for an alarm mark: the last
// "(A)" or "(a)", then only blanks with at most one number of one or two
// digits among them. Written independently of the reader's scanner.
bool has_trailing_mark(const std::string& text) {
  std::size_t at = std::string::npos;
  for (std::size_t p = 0; p + 3 <= text.size(); ++p) {
    if (text[p] == '(' && (text[p + 1] == 'A' || text[p + 1] == 'a') && text[p + 2] == ')') at = p;
  }
  if (at == std::string::npos) return false;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = at + 3;
  while (i < text.size() && blank(text[i])) ++i;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (digits > 2) return false;
  while (i < text.size() && blank(text[i])) ++i;
  return i == text.size();
}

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
  if (has_trailing_mark(text)) text.back() = 'x';
  return text;
}

std::vector<EntryFields> random_block(std::mt19937& rng) {
  using Key = std::tuple<int, int, int, int, int>;
  std::set<Key> keys;
  const int count = std::uniform_int_distribution<int>(0, 150)(rng);
  // Few years and months, so that many entries share a day.
  const int first_year = std::uniform_int_distribution<int>(0, 97)(rng);
  for (int i = 0; i < count; ++i) {
    const int year = first_year + std::uniform_int_distribution<int>(0, 2)(rng);
    const int month = std::uniform_int_distribution<int>(0, 11)(rng);
    const int length = month_lengths[month] + 1 + (month == 1 && is_leap_year(year) ? 1 : 0);
    const int day = std::uniform_int_distribution<int>(0, std::min(length - 1, 3))(rng) +
                    (std::uniform_int_distribution<int>(0, 1)(rng) ? length - 4 : 0);
    const int hour = std::uniform_int_distribution<int>(0, 23)(rng);
    const int minute = std::uniform_int_distribution<int>(0, 1)(rng) * 30;
    keys.insert({year, month, day, hour, minute});
  }
  std::vector<EntryFields> block;
  for (const auto& [year, month, day, hour, minute] : keys) {
    const int alarm = std::uniform_int_distribution<int>(0, 60)(rng);
    block.push_back({year, month, day, hour, minute, alarm, random_text(rng)});
  }
  return block;
}

std::vector<std::uint8_t> read_back(DiaryState& d) {
  FileLayer& files = d.files();
  std::vector<std::uint8_t> block;
  reset_last_date(d.reader.date);
  const std::int16_t file = files.open_text_file("DIARY.TXT", OPEN_READ);
  EXPECT_EQ(files.file_error, 0);
  std::uint8_t line[kTextBufferSize];
  while (files.file_error == 0) {
    const int n = files.read_text_line(file, line, static_cast<int>(kTextBufferSize));
    if (files.file_error != 0) break;
    if (n == 0) continue;
    std::size_t appended = 0;
    EXPECT_TRUE(
        parse_diary_line(d.reader, {line, static_cast<std::size_t>(n)}, d.place, appended).ok());
    block.insert(block.end(), d.place, d.place + appended);
  }
  EXPECT_EQ(files.file_error_code, FILE_END);
  return block;
}

TEST(DiaryRoundTrip, RandomBlocksReadBackUnchanged) {
  const CountrySettings layouts[] = {country(0, '-'), country(1, '/'), country(2, '.', '.')};
  for (unsigned seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const std::vector<EntryFields> entries = random_block(rng);
    std::vector<std::uint8_t> expected;
    for (const EntryFields& f : entries) {
      const std::vector<std::uint8_t> e = make_entry(f);
      expected.insert(expected.end(), e.begin(), e.end());
    }
    for (const CountrySettings& layout : layouts) {
      DiaryState d(layout);
      d.create_pc_file();
      for (const EntryFields& f : entries) ASSERT_TRUE(d.write(f).ok());
      d.files().close_text_file(d.writer.handle);
      d.writer.handle = -1;
      ASSERT_EQ(d.files().file_error, 0);

      EXPECT_EQ(read_back(d), expected)
          << "seed " << seed << ", date_order " << int{layout.date_order};
      EXPECT_EQ(d.session().log.error_count(), 0);
      EXPECT_EQ(d.session().log.warning_count(), 0);
      EXPECT_FALSE(file_exists("KESTO.LOG"));
    }
  }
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
      EXPECT_TRUE(has_trailing_mark(text)) << text;
      continue;
    }
    EXPECT_EQ(mark.text_length < static_cast<int>(text.size()), has_trailing_mark(text)) << text;
  }
}

}  // namespace
}  // namespace kesto::testing
