// Helpers shared by the text diary tests: entry records built from their
// fields, a session whose PC file is a text diary, and the weekday of a
// date by an independent calendar computation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entry/calendar.h"
#include "entry/entry.h"
#include "formats/text/diary_reader.h"
#include "formats/text/diary_writer.h"
#include "tests/support/entries.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {

inline std::string entry_text(const std::uint8_t* e) {
  return std::string(reinterpret_cast<const char*>(e + ENTRY_TEXT), e[ENTRY_TEXT_LENGTH]);
}

inline CountrySettings country(int order, char date_separator, char time_separator = ':') {
  CountrySettings c;
  c.date_order = static_cast<std::uint8_t>(order);
  c.date_separator = date_separator;
  c.time_separator = time_separator;
  return c;
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A session in a fresh directory with a writer and a reader of DIARY.TXT,
// and helpers for writing through the writer and for feeding single lines to
// the reader; reports go to the session's warnings log.
class DiaryState {
 public:
  explicit DiaryState(CountrySettings c = country(1, '/'), std::uint8_t language = 0)
      : fixture(language, c),
        file(fixture.session.files),
        writer{file, fixture.session.log, fixture.session.texts, fixture.session.country},
        reader{fixture.session.country, fixture.session.log} {}

  Session& session() { return fixture.session; }
  FileLayer& files() { return fixture.session.files; }

  Status create_pc_file(CreateKind kind = CreateKind::replace) {
    return file.open("DIARY.TXT", OPEN_CREATE, kind);
  }
  Status write(const Entry& f) {
    std::vector<std::uint8_t> e = make_entry(f);
    return write_diary_entry(writer, e.data());
  }
  // Closes the PC file if the file layer has not closed it, and gives its bytes.
  std::string close_and_read() {
    EXPECT_EQ(file.close(), Status{});
    return read_file("DIARY.TXT");
  }

  // Parses the line as read_pc_file does; the record, if any, is in place.
  // The status of the parse is kept in last.
  int parse(const std::string& line) {
    std::size_t appended = 0;
    last = parse_diary_line(reader, bytes_of(line), place, appended);
    return static_cast<int>(appended);
  }
  // The reports so far, from KESTO.LOG ("" when no report created it).
  std::string log() {
    session().log.close();
    return file_exists("KESTO.LOG") ? read_file("KESTO.LOG") : std::string();
  }

  SessionFixture fixture;
  TextFile file;  // the PC file
  DiaryWriter writer;
  DiaryReader reader;
  Status last;
  std::uint8_t place[512] = {};
};

// Days since 1 January 1970 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), and the weekday of such a count, 0 Sunday.
inline long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

inline int civil_weekday(long y, unsigned m, unsigned d) {
  const long z = days_from_civil(y, m, d);
  return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

}  // namespace kesto::testing
