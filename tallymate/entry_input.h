// What a person types for an entry, checked and turned into the fields of an
// entry record. Every parser gives the value, or nullopt with a message that
// says what is wrong in error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entry/entry_value.h"
#include "platform/platform.h"

namespace kesto::tallymate {

struct EntryDate {
  std::uint8_t year = 0;   // from 1900
  std::uint8_t month = 0;  // from 0
  std::uint8_t day = 0;    // from 0
};

struct EntryTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
};

// A date in the order of the text diary's date lines under the country
// (text_dates_month_first: month first only where the country puts the month
// first, else day first, a year-first country included): 15-01-88,
// 15/1/1988; or in ISO form, 1988-01-15 (a four-digit year first). The
// separator is the country's, '/', '-' or '.'. The year has two digits (19YY)
// or four; it must lie in 1900..1999.
std::optional<EntryDate> parse_date(std::string_view text, const CountrySettings& country,
                                    std::string& error);

// The form of such a date for messages and help: DD-MM-YY or MM/DD/YY with
// the country's separator.
std::string date_form(const CountrySettings& country);

// A time on the half hour: 9:30, 09:30, 14.00 (':' , '.' or the country's
// time separator), hours 0..23, minutes 0 or 30.
std::optional<EntryTime> parse_time(std::string_view text, const CountrySettings& country,
                                    std::string& error);

// The text in code page 437: 1..64 bytes, no control characters, every
// character one that code page 437 has.
std::optional<std::string> parse_text(std::string_view utf8, std::string& error);

// The alarm byte for an alarm MINUTES early (0..59): minutes + 1.
std::optional<std::uint8_t> parse_alarm(int minutes, std::string& error);

}  // namespace kesto::tallymate
