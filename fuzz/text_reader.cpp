// Arbitrary lines, under arbitrary country settings, into the text diary
// line reader, one file's lines after another, checked line by line against
// a reader written here from the accepted forms of the text diary file:
//  - a line gives a record exactly when the forms accept it, and the record's
//    date, time, alarm and text are those the forms give (tabs read as
//    spaces, one space after the minutes skipped, the last "(A)" mark taken
//    off, a text cut to 64 characters without ending in a mark it did not
//    have, an empty text as one space);
//  - every record lies in the record's domain (a real date, hours 0..23,
//    minutes 0 or 30, an alarm of 0..60, a text of 1..64 bytes) and times
//    rise strictly under one date line;
//  - the errors and warnings are those the forms give, one per line at most;
//  - a record written in the layout of the writer (a date line, then
//    "  hh:mm text(A)nn") reads back as the same record with no report.
//
// Input: date order, date separator, time separator (one byte each; a byte
// of 200 or more is the separator itself), then the lines, each ended by LF.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/text/diary_reader.h"
#include "fuzz/fuzz_house.h"
#include "texts/texts.h"

namespace {

using namespace kesto;
using kesto::fuzz::fail;
using kesto::fuzz::hex;

struct Expected {
  bool record = false;
  fuzz::Entry entry;
  int errors = 0;
  int warnings = 0;
};

// The reference: the accepted forms, token by token.
class Reference {
 public:
  explicit Reference(const CountrySettings& country) : country_(country) {}

  Expected line(std::string l) {
    Expected out;
    if (l.size() > kLongestLineParsed) l.resize(kLongestLineParsed);
    std::replace(l.begin(), l.end(), '\t', ' ');
    if (l.empty()) return out;
    line_ = l;
    pos_ = 0;
    const auto first = static_cast<std::uint8_t>(l[0]);
    if (first >= 0x21 && first <= 0x7F) {
      date_line(out);
    } else {
      entry_line(out);
    }
    return out;
  }

 private:
  enum Kind { number, date_sep, time_sep, end, other };
  struct Token {
    Kind kind;
    int value;
  };

  static bool blank(char c) { return static_cast<std::uint8_t>(c) <= 0x20; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  Token token() {
    while (pos_ < line_.size() && blank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) return {end, 0};
    const char c = line_[pos_++];
    if (c == country_.date_separator || c == '/' || c == '-') return {date_sep, 0};
    if (c == country_.time_separator || c == '.' || c == ':') return {time_sep, 0};
    if (!digit(c)) return {other, 0};
    int value = c - '0';
    if (pos_ < line_.size() && digit(line_[pos_])) value = value * 10 + (line_[pos_++] - '0');
    if (pos_ < line_.size() && digit(line_[pos_])) return {other, 0};
    return {number, value};
  }

  void date_line(Expected& out) {
    const Token t[5] = {token(), token(), token(), token(), token()};
    const bool shaped = t[0].kind == number && t[1].kind == date_sep && t[2].kind == number &&
                        t[3].kind == date_sep && t[4].kind == number;
    const bool month_first = country_.date_order == 0;
    const int month = (month_first ? t[0].value : t[2].value) - 1;
    const int day = (month_first ? t[2].value : t[0].value) - 1;
    const int year = t[4].value;
    if (!shaped || month < 0 || month > 11 || day < 0 || day >= fuzz::days_in_month(year, month)) {
      out.errors = 1;
      return;
    }
    have_date_ = true;
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = -1;
    minute_ = -1;
  }

  void entry_line(Expected& out) {
    if (!have_date_) {
      out.errors = 1;
      return;
    }
    const Token hour = token();
    if (hour.kind == end) return;  // blanks only
    const Token separator = token();
    const Token minute = token();
    const bool later = hour.value != hour_ ? hour.value > hour_ : minute.value > minute_;
    if (hour.kind != number || separator.kind != time_sep || minute.kind != number ||
        hour.value >= 24 || (minute.value != 0 && minute.value != 30) || !later) {
      out.errors = 1;
      return;
    }
    hour_ = hour.value;
    minute_ = minute.value;
    std::size_t start = pos_;
    if (start < line_.size() && line_[start] == ' ') ++start;
    std::string text = line_.substr(start);
    int alarm = 0;
    if (fuzz::ends_like_alarm_mark(text)) {
      const int minutes = fuzz::mark_minutes(text);
      if (minutes >= 60) {
        out.errors = 1;
        return;
      }
      alarm = minutes + 1;
      text.resize(fuzz::last_mark_at(text));
    }
    if (text.size() > kMaxEntryText) {
      out.warnings = 1;
      text.resize(kMaxEntryText);
      // A cut must not end in a mark the whole text did not have there.
      if (alarm == 0) text = fuzz::without_trailing_marks(text);
    }
    if (text.empty()) text = " ";
    out.record = true;
    out.entry = fuzz::Entry{static_cast<std::uint8_t>(year_),
                            static_cast<std::uint8_t>(month_),
                            static_cast<std::uint8_t>(day_),
                            static_cast<std::uint8_t>(hour_),
                            static_cast<std::uint8_t>(minute_),
                            static_cast<std::uint8_t>(alarm),
                            text};
  }

  const CountrySettings& country_;
  std::string line_;
  std::size_t pos_ = 0;
  bool have_date_ = false;
  int year_ = 0, month_ = 0, day_ = 0, hour_ = -1, minute_ = -1;
};

char separator(std::uint8_t b, const char* choices, std::size_t n) {
  return b >= 200 ? static_cast<char>(b) : choices[b % n];
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The record in the writer's layout under its own date line reads back as
// itself, with no report.
void check_written_layout(const CountrySettings& country, const fuzz::Entry& e) {
  fuzz::CountingReporter reporter;
  DiaryReader reader{country, reporter};
  std::uint8_t place[kEntryHeadSize + 255];
  std::size_t appended = 0;
  std::string date(8, ' ');
  const bool month_first = country.date_order == 0;
  put_two_digits(month_first ? e.month + 1 : e.day + 1,
                 reinterpret_cast<std::uint8_t*>(date.data()));
  date[2] = country.date_separator;
  put_two_digits(month_first ? e.day + 1 : e.month + 1,
                 reinterpret_cast<std::uint8_t*>(date.data() + 3));
  date[5] = country.date_separator;
  put_two_digits(e.year, reinterpret_cast<std::uint8_t*>(date.data() + 6));
  date += " Mon";
  // A country whose date separator reads as a blank or a digit cannot read
  // its own date lines, and one whose date separator is ":" cannot read the
  // writer's times: only the others are checked.
  const auto ds = static_cast<std::uint8_t>(country.date_separator);
  const bool usable = ds > 0x20 && !(ds >= '0' && ds <= '9') && ds != ':';
  if (!usable) return;
  if (!parse_diary_line(reader, span_of(date), place, appended).ok() || appended != 0 ||
      reporter.errors != 0) {
    fail("a date line in the writer's layout is refused", hex(date));
  }
  std::string line = "  00:00 ";
  put_two_digits(e.hour, reinterpret_cast<std::uint8_t*>(line.data() + 2));
  put_two_digits(e.minute, reinterpret_cast<std::uint8_t*>(line.data() + 5));
  line += e.text;
  if (e.alarm != 0) {
    line += "(A)";
    if (e.alarm > 1) {
      std::string digits(2, ' ');
      put_two_digits(e.alarm - 1, reinterpret_cast<std::uint8_t*>(digits.data()));
      line += digits;
    }
  }
  if (!parse_diary_line(reader, span_of(line), place, appended).ok()) {
    fail("a written line's parse failed", hex(line));
  }
  if (appended == 0 || fuzz::entry_at(place) != e || reporter.errors != 0 ||
      reporter.warnings != 0) {
    fail("a record written in the writer's layout does not read back as itself",
         fuzz::show(e) + " line " + hex(line) +
             (appended ? " read " + fuzz::show(fuzz::entry_at(place)) : std::string(" no record")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  CountrySettings country;
  country.date_order = static_cast<std::uint8_t>(in.byte() % 3);
  country.date_separator = separator(in.byte(), "-/.:", 4);
  country.time_separator = separator(in.byte(), ":.", 2);
  const std::string rest = in.rest();

  fuzz::CountingReporter reporter;
  DiaryReader reader{country, reporter};
  Reference reference(country);
  std::uint8_t place[kEntryHeadSize + 255];
  int last_hour = -1, last_minute = -1;
  bool after_date_line = true;
  fuzz::Entry last;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    const std::string line = rest.substr(start, end - start);
    start = end + 1;

    const int errors = reporter.errors;
    const int warnings = reporter.warnings;
    std::size_t appended = 12345;
    std::fill(std::begin(place), std::end(place), 0xEE);
    if (!parse_diary_line(reader, span_of(line), place, appended).ok()) {
      fail("a line's parse failed with the counting reporter", hex(line));
    }
    const Expected expected = reference.line(line);
    const int new_errors = reporter.errors - errors;
    const int new_warnings = reporter.warnings - warnings;
    if (new_errors != expected.errors || new_warnings != expected.warnings) {
      fail("the reports differ from the accepted forms",
           "line " + hex(line) + " errors " + std::to_string(new_errors) + "/" +
               std::to_string(expected.errors) + " warnings " + std::to_string(new_warnings) + "/" +
               std::to_string(expected.warnings));
    }
    if ((appended != 0) != expected.record) {
      fail(expected.record ? "an accepted line gave no record" : "a refused line gave a record",
           hex(line));
    }
    if (!expected.record) {
      const auto first = line.empty() ? 0 : static_cast<std::uint8_t>(line[0]);
      if (first >= 0x21 && first <= 0x7F && new_errors == 0) {
        after_date_line = true;  // a date line taken
      }
      continue;
    }
    if (appended != kEntryHeadSize + place[ENTRY_TEXT_LENGTH] || appended > kEntryHeadSize + 64) {
      fail("the appended size is not the record's", hex(line));
    }
    const fuzz::Entry got = fuzz::entry_at(place);
    if (got != expected.entry) {
      fail("the record differs from the accepted forms", "line " + hex(line) + "\n got " +
                                                             fuzz::show(got) + "\nwant " +
                                                             fuzz::show(expected.entry));
    }
    if (got.year > 99 || got.month > 11 || got.day >= fuzz::days_in_month(got.year, got.month) ||
        got.hour > 23 || (got.minute != 0 && got.minute != 30) || got.alarm > 60 ||
        got.text.empty() || got.text.size() > kMaxEntryText) {
      fail("a record outside the record's domain", fuzz::show(got));
    }
    if (!after_date_line && fuzz::same_key(got, last)) {
      fail("two records at one time under one date line", fuzz::show(got));
    }
    if (!after_date_line &&
        (got.hour < last_hour || (got.hour == last_hour && got.minute <= last_minute))) {
      fail("times do not rise under one date line", fuzz::show(got));
    }
    after_date_line = false;
    last = got;
    last_hour = got.hour;
    last_minute = got.minute;
    check_written_layout(country, got);
  }
  return 0;
}
