// The least an import on libical can cost: the process with libical loaded
// and, given a calendar, libical's own parser fed its unfolded lines one by
// one, each component of the VCALENDAR parsed on its own and freed at its
// END (as kesto-ical's import reads them), nothing converted, nothing
// written. calcurse_bench.py runs it beside calcurse's import.
//
//     libical_parse [CALENDAR.ics]     (without a file: libical loaded, no more)
#include <libical/ical.h>

#include <cstdio>
#include <string>

namespace {

bool read_file(const char* path, std::string& text) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return true;
}

bool starts_with(const std::string& line, const char* prefix) {
  return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  icalerror_set_errors_are_fatal(0);
  if (argc < 2) return 0;
  std::string text;
  if (!read_file(argv[1], text)) {
    std::fprintf(stderr, "libical_parse: %s cannot be read\n", argv[1]);
    return 2;
  }
  icalparser* parser = icalparser_new();
  std::size_t depth = 0;
  std::size_t components = 0;
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    // One unfolded line: its pieces up to each CR LF, without the fold's blank.
    line.clear();
    do {
      if (!line.empty()) ++at;
      const std::size_t end = text.find("\r\n", at);
      const std::size_t stop = end == std::string::npos ? text.size() : end;
      line.append(text, at, stop - at);
      at = end == std::string::npos ? text.size() : end + 2;
    } while (at < text.size() && text[at] == ' ');
    // The VCALENDAR's own lines are not parsed: each of its components is a root.
    bool feed = depth >= 2;
    if (starts_with(line, "BEGIN:")) {
      feed = depth++ >= 1;
    } else if (starts_with(line, "END:") && depth > 0) {
      feed = --depth >= 1;
    }
    if (!feed) continue;
    if (icalcomponent* done = icalparser_add_line(parser, line.data())) {
      ++components;
      icalcomponent_free(done);
    }
  }
  icalparser_free(parser);
  std::printf("%zu components\n", components);
  return 0;
}
