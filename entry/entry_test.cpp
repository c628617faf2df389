// The helpers of the entry record: two digits, the alarm mark, the key order.
#include "entry/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesto {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first digit is n / 10 added to '0' without a limit, so 100 gives '0' + 10, which is ':', and
// 255 gives '0' + 25, which is 'I'.
TEST(Entry, PutTwoDigits) {
  struct Case {
    int n;
    std::string digits;
  };
  const Case cases[] = {{0, "00"},  {7, "07"},   {10, "10"},  {59, "59"},
                        {99, "99"}, {100, ":0"}, {123, "<3"}, {255, "I5"}};
  for (const Case& k : cases) {
    // The third byte is a guard: it must still be '?' afterwards, which shows that two bytes are
    // written and no terminator.
    std::uint8_t place[3] = {'?', '?', '?'};
    put_two_digits(k.n, place);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(place), 3), k.digits + "?") << k.n;
  }
}

TEST(Entry, ExtractAlarmMarkOnShortTexts) {
  // The lengths 0 to 2 cut the mark short, so the text stays whole. All three bytes are a mark
  // without minutes, which leaves no text and gives alarm byte 1, at the time itself.
  const std::uint8_t text[] = {'(', 'A', ')'};
  for (std::size_t length = 0; length < 3; ++length) {
    const AlarmMark mark = extract_alarm_mark({text, length});
    EXPECT_EQ(mark.text_length, static_cast<int>(length));
    EXPECT_EQ(mark.alarm, 0);
    EXPECT_FALSE(mark.too_early);
  }
  const AlarmMark mark = extract_alarm_mark(text);
  EXPECT_EQ(mark.text_length, 0);
  EXPECT_EQ(mark.alarm, 1);
}

TEST(Entry, ExtractAlarmMarkTellsAMarkOf60To99MinutesFromNone) {
  // The alarm byte is the minutes plus one, so 59 gives 60. From 60 to 99 the text keeps its full
  // length, the alarm stays 0 and too_early is set.
  const struct {
    std::string text;
    int text_length;
    int alarm;
    bool too_early;
  } cases[] = {
      {"Call(A)59", 4, 60, false},     {"Call(A)60", 9, 0, true},
      {"Call(a) 99 ", 11, 0, true},    {"Call(A)100", 10, 0, false},  // three digits: no mark
      {"Call(A)\t7\x01", 4, 8, false},  // blanks are every byte of 20h or below
  };
  for (const auto& c : cases) {
    const AlarmMark mark = extract_alarm_mark(bytes_of(c.text));
    EXPECT_EQ(mark.text_length, c.text_length) << c.text;
    EXPECT_EQ(mark.alarm, c.alarm) << c.text;
    EXPECT_EQ(mark.too_early, c.too_early) << c.text;
  }
}

TEST(Entry, EarlierComparesTheKeyBytesAsSignedNumbers) {
  // year, month, day, hour, minute after the length byte.
  const std::uint8_t a[] = {1, 88, 0, 0, 9, 0, 0, 'a'};
  const std::uint8_t later_minute[] = {1, 88, 0, 0, 9, 30, 0, 'b'};
  const std::uint8_t before_1900[] = {1, 200, 0, 0, 9, 0, 0, 'c'};  // 200 is -56
  EXPECT_TRUE(entry_earlier(a, later_minute));
  EXPECT_FALSE(entry_earlier(later_minute, a));
  // The order is strict: merge_blocks takes two entries as equal when neither is earlier than the
  // other.
  EXPECT_FALSE(entry_earlier(a, a));
  EXPECT_TRUE(entry_earlier(before_1900, a));
}

}  // namespace
}  // namespace kesto
