#include "ical/command_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/ical/year_shift.h"
#include "platform/terminal_text.h"

namespace kesto::ical {

void say(const std::string& utf8) {
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_reports(const std::vector<Report>& reports) {
  for (const Report& r : reports) say(report_line(r));
}

bool read_input(const std::string& path, std::size_t limit, std::string& bytes) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    say(path + ": cannot be opened: " + std::strerror(errno));
    return false;
  }
  bytes.clear();
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) {
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buffer[65536];
  std::size_t n = 0;
  while (bytes.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.append(buffer, n);
  }
  const bool failed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (failed) {
    say(path + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  return true;
}

bool write_stdout(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    say(std::string("standard output cannot be written: ") + std::strerror(errno));
    return false;
  }
  return true;
}

bool stamp_of(std::int64_t& stamp) {
  std::string error;
  if (export_stamp(stamp, error)) return true;
  say(error);
  return false;
}

bool shift_ok(int years) {
  const std::string why = year_shift_refusal(years);
  if (why.empty()) return true;
  say("--shift-years " + std::to_string(years) + ": " + why);
  return false;
}

}  // namespace kesto::ical
