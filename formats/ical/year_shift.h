// The shift of years between the diary and a calendar. The diary holds the
// years 1900 to 1999 only, so a handheld in use today keeps its clock a
// multiple of 28 years back: within 1901-2099 the Gregorian calendar repeats
// every 28 years (the same weekdays, the same leap days), so the diary's
// 1998 stands for the calendar's 2026 with every weekday right. Outside
// 1901-2099 the cycle breaks (1900 and 2100 are no leap years), so a year
// whose twin lies outside that span is not moved at all.
#pragma once

#include <string>

namespace kesto::ical {

inline constexpr int kShiftCycle = 28;
inline constexpr int kFirstTwinYear = 1901;
inline constexpr int kLastTwinYear = 2099;

// "" when `years` is a shift the bridge makes (a multiple of 28 that leaves
// at least one year of the diary a twin within 1901-2099: -84 to 196);
// otherwise why it is refused, in words for the user.
std::string year_shift_refusal(long long years);

// Whether the year (a full year, 1900..) may be moved by the shift: always
// for 0; otherwise the year and year + shift both lie within 1901-2099.
bool has_twin(int year, int shift);

}  // namespace kesto::ical
