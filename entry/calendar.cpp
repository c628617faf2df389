#include "entry/calendar.h"

#include <algorithm>

namespace kesto {

namespace {

constexpr int kMonthLengths[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kFebruary = 1;
constexpr int kDaysPerWeek = 7;
// 1 January 1900, day 0 of the count, was a Monday.
constexpr int kFirstWeekday = 1;

}  // namespace

int days_in_month(int year, int month) {
  if (month < 0 || month >= kMonths) return 0;
  return kMonthLengths[month] + (month == kFebruary && is_leap_year(year) ? 1 : 0);
}

bool valid_date(int year, int month, int day) {
  return year >= 0 && year <= kLastYearByte && day >= 0 && day < days_in_month(year, month);
}

int weekday(int year, int month, int day) {
  // Years 0..255 need no more than 17 bits of days.
  unsigned days = static_cast<unsigned>(day);
  for (int y = 0; y < year; ++y) days += is_leap_year(y) ? 366u : 365u;
  for (int m = 0; m < std::min(month, kMonths); ++m) {
    days += static_cast<unsigned>(days_in_month(year, m));
  }
  return static_cast<int>((days + kFirstWeekday) % kDaysPerWeek);
}

}  // namespace kesto
