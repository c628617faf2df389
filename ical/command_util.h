// What the commands of kesto-ical share: their options as the command line
// gives them, and how they read, write and say things.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ical/ical_bridge.h"

namespace kesto::ical {

// What is taken of a PC file from standard input.
inline constexpr std::size_t kMaxPcFileSize = 64u << 20;

struct CommandOptions {
  std::string pc_file;
  std::string calendar = "-";
  bool sidekick = false;
  std::string kind;  // sync --kind: "text" or "sidekick"; "" for none
  std::string zone;
  int shift_years = 0;
  std::string vdir;
  bool dry_run = false;
  bool force = false;
};

// "kesto-ical: TEXT" on the standard error output, control characters shown.
void say(const std::string& utf8);

// "1 entry", "2 entries".
std::string plural(std::size_t n, const char* one, const char* many);

void print_reports(const std::vector<Report>& reports);

// Reads at most limit + 1 bytes of a file or of standard input ("-"), so
// that an endless or huge input cannot exhaust memory; false when it cannot
// be opened or read (said).
bool read_input(const std::string& path, std::size_t limit, std::string& bytes);

// false when standard output cannot be written (said).
bool write_stdout(std::string_view bytes);

// DTSTAMP: SOURCE_DATE_EPOCH when it is set, else the clock; false for a
// SOURCE_DATE_EPOCH that is not a number (said).
bool stamp_of(std::int64_t& stamp);

// A shift of years that the bridge makes, or a message and false.
bool shift_ok(int years);

}  // namespace kesto::ical
