// Country settings read from a locale's date and time formats.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kesto {

// d_fmt and t_fmt are strftime formats such as "%m/%d/%Y" and "%H:%M:%S"
// (nl_langinfo D_FMT and T_FMT). The order of the day, month and year
// conversions gives date_order, the first character between the first two
// date conversions date_separator, the character between hour and minute
// time_separator. Each part that cannot be read keeps its default.
CountrySettings country_from_formats(std::string_view d_fmt, std::string_view t_fmt);

// The settings of the locale named by LC_ALL, LC_TIME and LANG; the defaults
// for the C and POSIX locales and for a locale that cannot be set.
CountrySettings country_from_environment();

// Whether the date lines of a text diary put the month before the day: only
// under date_order 0. Day-first and year-first countries alike write the day
// first (the year comes last in every date line). The writer and the reader
// of text diaries, and every program that reads a date as they do, ask here.
constexpr bool text_dates_month_first(const CountrySettings& country) {
  return country.date_order == 0;
}

}  // namespace kesto
