#include "formats/ical/sync_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "entry/entry.h"

namespace kesto::ical {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::optional<std::uint64_t> parse_hex64(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

template <typename T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// "YYYY-MM-DD HH:MM ALARM TEXT"
std::string format_record(const Record& r) {
  const std::string_view text(reinterpret_cast<const char*>(r.data() + ENTRY_TEXT),
                              r.size() - ENTRY_TEXT);
  return std::to_string(1900 + r[ENTRY_YEAR]) + "-" + two(r[ENTRY_MONTH] + 1) + "-" +
         two(r[ENTRY_DAY] + 1) + " " + two(r[ENTRY_HOUR]) + ":" + two(r[ENTRY_MINUTE]) + " " +
         std::to_string(r[ENTRY_ALARM]) + " " + escaped_field(text);
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t space = line.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// A number of the record's date or time written with an offset (1900 for the
// year, 1 for month and day): the byte it stands for, or -1.
int field_byte(std::string_view s, int offset) {
  const std::optional<int> n = parse_number<int>(s);
  if (!n || *n < offset || *n > offset + 255) return -1;
  return *n - offset;
}

// The record of four fields from `at`; nullopt when they are no record.
std::optional<Record> parse_record(const std::vector<std::string_view>& f, std::size_t at) {
  if (f.size() < at + 4) return std::nullopt;
  const std::string_view date = f[at];
  const std::string_view time = f[at + 1];
  if (date.size() < 10 || date[date.size() - 3] != '-' || date[date.size() - 6] != '-' ||
      time.size() != 5 || time[2] != ':') {
    return std::nullopt;
  }
  const int year = field_byte(date.substr(0, date.size() - 6), 1900);
  const int month = field_byte(date.substr(date.size() - 5, 2), 1);
  const int day = field_byte(date.substr(date.size() - 2, 2), 1);
  const int hour = field_byte(time.substr(0, 2), 0);
  const int minute = field_byte(time.substr(3, 2), 0);
  const int alarm = field_byte(f[at + 2], 0);
  const std::optional<std::string> text = unescaped_field(f[at + 3]);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || alarm < 0 || !text ||
      text->empty() || text->size() > 255) {
    return std::nullopt;
  }
  Record r(kEntryHeadSize + text->size());
  r[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(text->size());
  r[ENTRY_YEAR] = static_cast<std::uint8_t>(year);
  r[ENTRY_MONTH] = static_cast<std::uint8_t>(month);
  r[ENTRY_DAY] = static_cast<std::uint8_t>(day);
  r[ENTRY_HOUR] = static_cast<std::uint8_t>(hour);
  r[ENTRY_MINUTE] = static_cast<std::uint8_t>(minute);
  r[ENTRY_ALARM] = static_cast<std::uint8_t>(alarm);
  std::copy(text->begin(), text->end(), r.begin() + ENTRY_TEXT);
  return r;
}

std::optional<OccurrenceRef> parse_ref(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto i = parse_number<std::size_t>(s.substr(0, dot));
  const auto k = parse_number<std::size_t>(s.substr(dot + 1));
  if (!i || !k) return std::nullopt;
  return OccurrenceRef{*i, *k};
}

// Reads the lines after the head into state; "" or why they are no state.
std::string parse_body(const std::vector<std::string_view>& lines, std::size_t first,
                       SyncState& state) {
  for (std::size_t n = first; n < lines.size(); ++n) {
    const std::vector<std::string_view> f = split(lines[n]);
    const std::string where = "line " + std::to_string(n + 1);
    const std::string_view kind = f[0];
    if (kind == "end" && f.size() == 1) {
      if (n + 1 != lines.size()) return where + ": lines after the end";
      return "";
    }
    if (kind == "item" && f.size() == 6) {
      StateItem item;
      const auto uid = unescaped_field(f[1]);
      const auto file = unescaped_field(f[2]);
      const auto hash = parse_hex64(f[3]);
      const auto stamp = unescaped_field(f[4]);
      if (!uid || !file || !hash || !stamp || (f[5] != "-" && f[5] != "l")) {
        return where + ": a bad item";
      }
      item.uid = *uid;
      item.file = *file;
      item.hash = *hash;
      item.stamp = *stamp;
      item.lossy = f[5] == "l";
      state.items.push_back(std::move(item));
    } else if (kind == "occ" && f.size() == 7) {
      if (state.items.empty()) return where + ": an occurrence before any item";
      StateOccurrence o;
      const auto event = parse_number<std::size_t>(f[1]);
      const auto start = unescaped_field(f[2]);
      const auto source = parse_record(f, 3);
      if (!event || *event == 0 || !start || !source) return where + ": a bad occurrence";
      o.event = *event;
      o.start = *start;
      o.source = *source;
      state.items.back().occurrences.push_back(std::move(o));
    } else if (kind == "held" && f.size() >= 6) {
      HeldEntry h;
      const auto record = parse_record(f, 1);
      if (!record) return where + ": a bad entry";
      h.record = *record;
      for (std::size_t i = 5; i < f.size(); ++i) {
        const auto ref = parse_ref(f[i]);
        if (!ref || ref->first >= state.items.size() ||
            ref->second >= state.items[ref->first].occurrences.size()) {
          return where + ": an entry made of an occurrence that is not there";
        }
        h.contributors.push_back(*ref);
      }
      state.held.push_back(std::move(h));
    } else if ((kind == "unsynced" || kind == "removed") && f.size() == 5) {
      const auto record = parse_record(f, 1);
      if (!record) return where + ": a bad entry";
      (kind == "unsynced" ? state.unsynced : state.removed).push_back(*record);
    } else {
      return where + ": not a line of the state";
    }
  }
  return "it is cut short (no end line)";
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  return fnv1a({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string escaped_field(std::string_view bytes) {
  if (bytes.empty()) return "-";
  if (bytes == "-") return "%2D";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b >= 127 || b == '%') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped_field(std::string_view field) {
  if (field == "-") return std::string();
  if (field.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    if (b <= ' ' || b >= 127) return std::nullopt;
    if (b != '%') {
      out += field[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= field.size()) return std::nullopt;
    const auto [p, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
    if (ec != std::errc() || p != field.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::string format_state(const SyncState& state) {
  std::string out = std::string(kStateMagic) + " " + std::to_string(kStateVersion) + "\n";
  out += "diary " + escaped_field(state.diary) + "\n";
  out += "vdir " + escaped_field(state.vdir) + "\n";
  out += "shift " + std::to_string(state.shift_years) + "\n";
  out += "diary-hash " + hex64(state.diary_hash) + "\n";
  for (const StateItem& item : state.items) {
    out += "item " + escaped_field(item.uid) + " " + escaped_field(item.file) + " " +
           hex64(item.hash) + " " + escaped_field(item.stamp) + (item.lossy ? " l\n" : " -\n");
    for (const StateOccurrence& o : item.occurrences) {
      out += "occ " + std::to_string(o.event) + " " + escaped_field(o.start) + " " +
             format_record(o.source) + "\n";
    }
  }
  for (const HeldEntry& h : state.held) {
    out += "held " + format_record(h.record);
    for (const auto& [i, k] : h.contributors) {
      out += " " + std::to_string(i) + "." + std::to_string(k);
    }
    out += "\n";
  }
  for (const Record& r : state.unsynced) out += "unsynced " + format_record(r) + "\n";
  for (const Record& r : state.removed) out += "removed " + format_record(r) + "\n";
  out += "end\n";
  return out;
}

std::optional<SyncState> parse_state(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      error = "it is cut short (its last line has no end)";
      return std::nullopt;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.empty()) {
    error = "it is empty";
    return std::nullopt;
  }
  const std::vector<std::string_view> magic = split(lines[0]);
  if (magic.size() != 2 || magic[0] != kStateMagic) {
    error = "it is not a sync state of kesto-ical";
    return std::nullopt;
  }
  if (magic[1] != std::to_string(kStateVersion)) {
    error = "it is of version " + std::string(magic[1]) + ", and this kesto-ical reads version " +
            std::to_string(kStateVersion);
    return std::nullopt;
  }
  SyncState state;
  static constexpr std::string_view kHead[] = {"diary", "vdir", "shift", "diary-hash"};
  for (std::size_t n = 1; n <= 4; ++n) {
    const std::vector<std::string_view> f =
        n < lines.size() ? split(lines[n]) : std::vector<std::string_view>{""};
    std::optional<std::string> path;
    std::optional<int> shift;
    std::optional<std::uint64_t> hash;
    const bool ok = f.size() == 2 && f[0] == kHead[n - 1] &&
                    (n <= 2   ? (path = unescaped_field(f[1])).has_value()
                     : n == 3 ? (shift = parse_number<int>(f[1])).has_value()
                              : (hash = parse_hex64(f[1])).has_value());
    if (!ok) {
      error = "line " + std::to_string(n + 1) + ": no " + std::string(kHead[n - 1]) + " line";
      return std::nullopt;
    }
    if (n == 1) state.diary = *path;
    if (n == 2) state.vdir = *path;
    if (n == 3) state.shift_years = *shift;
    if (n == 4) state.diary_hash = *hash;
  }
  error = parse_body(lines, 5, state);
  if (!error.empty()) return std::nullopt;
  return state;
}

std::string state_file_of(const std::string& diary, const std::string& vdir) {
  std::string base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // The XDG rule: a relative XDG_STATE_HOME is ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  std::string pair = diary;
  pair += '\0';
  pair += vdir;
  return base + "/kesto/sync-" + hex64(fnv1a(pair)) + ".state";
}

bool make_state_directory(const std::string& state_file) {
  const std::size_t slash = state_file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string directory = state_file.substr(0, slash);
  // Each missing directory on the way (~/.local, ~/.local/state, kesto) is
  // made 0700, as the XDG rules ask of the state directory.
  for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
    const std::string part = directory.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace kesto::ical
