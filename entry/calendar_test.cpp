// The calendar of the entry record against the standard library's.
#include "entry/calendar.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kesto {
namespace {

TEST(Calendar, LeapYearsAndMonthLengths) {
  // Months and days count from 0, so month 1 with day 28 is 29 February.
  EXPECT_FALSE(valid_date(0, 1, 28));  // 29 February 1900
  EXPECT_TRUE(valid_date(4, 1, 28));   // 29 February 1904
  EXPECT_FALSE(valid_date(87, 1, 28));
  EXPECT_TRUE(valid_date(87, 0, 30));
  EXPECT_FALSE(valid_date(87, 3, 30));  // 31 April
  // Year byte 100 would be 2000, one past the last year accepted.
  EXPECT_FALSE(valid_date(100, 0, 0));
  // Month 12 has length 0, so not even day 0 lies within it.
  EXPECT_FALSE(valid_date(87, 12, 0));
  EXPECT_FALSE(valid_date(87, 0, -1));
  EXPECT_EQ(days_in_month(87, 12), 0);
  EXPECT_EQ(days_in_month(87, -1), 0);
}

// Every month's length and every day's weekday of the century, against the
// standard library's calendar.
TEST(Calendar, AgreesWithTheStandardCalendarFor1900To1999) {
  using namespace std::chrono;
  for (int y = 0; y <= kLastYearByte; ++y) {
    ASSERT_EQ(is_leap_year(y), year{full_year(y)}.is_leap()) << full_year(y);
    for (int m = 0; m < kMonths; ++m) {
      // The standard library counts months and days from 1, hence the + 1; the number of the last
      // day is the month's length, 29 for February 1904.
      const year_month_day_last last{year{full_year(y)} / month{static_cast<unsigned>(m + 1)} /
                                     std::chrono::last};
      ASSERT_EQ(days_in_month(y, m), static_cast<int>(static_cast<unsigned>(last.day())))
          << full_year(y) << "-" << m + 1;
      for (int d = 0; d < days_in_month(y, m); ++d) {
        const year_month_day date{year{full_year(y)}, month{static_cast<unsigned>(m + 1)},
                                  day{static_cast<unsigned>(d + 1)}};
        ASSERT_TRUE(valid_date(y, m, d));
        // c_encoding also runs from 0 for Sunday to 6 for Saturday, so the numbers compare
        // directly: 1 January 1900 gives (0 + 1) % 7 = 1, a Monday.
        ASSERT_EQ(weekday(y, m, d),
                  static_cast<int>(std::chrono::weekday{sys_days{date}}.c_encoding()))
            << full_year(y) << "-" << m + 1 << "-" << d + 1;
      }
    }
  }
}

}  // namespace
}  // namespace kesto
