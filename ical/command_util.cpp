/*
 * Gives the commands their shared way to report, read input, write output and check options. The
 * helpers that return bool print the reason for a failure through say() themselves, so a caller
 * only has to stop with its exit status.
 */
#include "ical/command_util.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/ical/year_shift.h"
#include "platform/bounded_read.h"
#include "platform/terminal_text.h"

namespace kesto::ical {

void say(const std::string& utf8) {
  // Only the message passes through visible_text; the closing newline is added afterwards and
  // stays a real line end.
  std::fputs(("kesto-ical: " + visible_text(utf8) + "\n").c_str(), stderr);
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_reports(const std::vector<Report>& reports) {
  for (const Report& r : reports) say(report_line(r));
}

bool read_input(const std::string& path, std::size_t limit, std::string& bytes) {
  const BoundedRead read = read_bounded(path, limit, bytes);
  if (read.ok()) return true;
  say(path +
      (read.failed == BoundedRead::Failed::open ? ": cannot be opened: " : ": cannot be read: ") +
      std::strerror(read.error));
  return false;
}

bool write_stdout(std::string_view bytes) {
  // fwrite may merely fill the buffer, so an error such as a full disk can first appear at the
  // flush.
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
