#include "formats/ical/content_lines.h"

namespace kesto::ical {
namespace {

// libical counts a line with its CR LF, and writes a piece whole while it
// has fewer than this many octets left.
constexpr std::size_t kMaxLine = 75;

// Where the piece of the line that starts at `start` ends. `left` counts the
// octets still to write with the CR LF (`end` = line.size() + 2), so that
// the folds fall where libical's fall.
std::size_t piece_end(std::string_view line, std::size_t start, std::size_t left) {
  if (left < kMaxLine) return start + left;
  // The octet at i, the CR LF being the two past the line's end.
  const auto at = [&](std::size_t i) -> unsigned char {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : (i == line.size() ? '\r' : '\n');
  };
  for (std::size_t i = start + kMaxLine - 2; i > start; --i) {
    const unsigned char c = at(i);
    if (c == ';' || c == ':' || c == ' ') return i + 1;
  }
  for (std::size_t i = start + kMaxLine - 1; i > start; --i) {
    const unsigned char c = at(i);
    if ((c & 0x80) == 0 || (c & 0xC0) == 0xC0) return i;  // ASCII, or a sequence's first octet
  }
  return start + kMaxLine - 1;
}

void append_two_digits(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

void append_content_line(std::string& out, std::string_view line) {
  const std::size_t end = line.size() + 2;  // with the CR LF
  std::size_t start = 0;
  while (start < end) {
    std::size_t next = piece_end(line, start, end - start);
    // A fold between the CR and the LF would leave a bare CR and a bare
    // LF: the rest, 73 octets, fits the line as it is.
    if (next == line.size() + 1) next = end;
    if (start != 0) out += "\r\n ";
    if (next > line.size()) {
      out.append(line.substr(start));
      if (next == end) out += "\r\n";
    } else {
      out.append(line.substr(start, next - start));
    }
    start = next;
  }
}

void append_text_value(std::string& out, std::string_view utf8) {
  // The octets between two that are escaped go in at once.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != '\\' && c != ';' && c != ',' && c != '\n') continue;
    out.append(utf8.substr(plain, i - plain));
    out += '\\';
    out += c == '\n' ? 'n' : c;
    plain = i + 1;
  }
  out.append(utf8.substr(plain));
}

std::string utc_date_time(std::int64_t seconds) {
  // Days and seconds of the day, and the civil date of the days (proleptic
  // Gregorian, from an era of 400 years).
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 3000) return "00000000T000000";
  std::string out;
  append_two_digits(out, static_cast<int>(year / 100));
  append_two_digits(out, static_cast<int>(year % 100));
  append_two_digits(out, month);
  append_two_digits(out, day);
  out += 'T';
  append_two_digits(out, static_cast<int>(rest / 3600));
  append_two_digits(out, static_cast<int>(rest / 60 % 60));
  append_two_digits(out, static_cast<int>(rest % 60));
  out += 'Z';
  return out;
}

}  // namespace kesto::ical
