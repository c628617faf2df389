// The calendar of the entry record: years counted from 1900 (the year byte),
// months and days from 0. 1900 is no leap year; every other year of the
// century divisible by 4 is.
#pragma once

namespace kesto {

inline constexpr int kFirstYear = 1900;  // year byte 0
inline constexpr int kLastYear = 1999;   // year byte 99, the last the diary holds
inline constexpr int kLastYearByte = kLastYear - kFirstYear;
inline constexpr int kMonths = 12;

// The four-digit year of a year byte (or of a two-digit year, 19YY).
inline constexpr int full_year(int year_byte) {
  return kFirstYear + year_byte;
}

inline constexpr bool is_leap_year(int year) {
  return year != 0 && year % 4 == 0;
}

// The days of month (0..11) in year; 0 for a month outside 0..11.
int days_in_month(int year, int month);

// A day of the diary's years: year 0..99, month 0..11, day within the
// month's real length.
bool valid_date(int year, int month, int day);

// 0 Sunday .. 6 Saturday. Defined for every byte a record may hold (0..255
// each): the calendar goes on past 1999, a month past December adds no days
// of its own, and the day is counted on from the month's first.
int weekday(int year, int month, int day);

}  // namespace kesto
