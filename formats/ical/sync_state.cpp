/*
 * Writes the state of a sync as lines of space-separated fields, and reads such text back either
 * whole or as a light look that mostly points into the text. format_state and StateReader are two
 * halves of one format, so a change to one needs the same change in the other. Escaping keeps
 * spaces, line ends and empty values out of the fields, which is what lets a line be split at
 * single spaces. Held entries refer to items and occurrences by position, so those must be read
 * before them. The closing end line shows that the text is whole.
 */
#include "formats/ical/sync_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "entry/entry.h"

namespace kesto::ical {
namespace {

// Escapes are written in capitals and hex64 writes small letters; std::from_chars reads both.
constexpr char kHex[] = "0123456789ABCDEF";

std::string hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The length is fixed at 16 digits, as hex64 pads to it, so a shortened hash such as "1f" is
// refused and not read as a small number.
std::optional<std::uint64_t> parse_hex64(std::string_view s) {
  if (s.size() != 16) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

template <typename T>
std::optional<T> parse_number(std::string_view s) {
  // The whole field must be the number: "12x", "+12" and an empty field give nullopt, as does a
  // value too large for T.
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The padding matters to the reader too: parse_record finds month, day, hour and minute by their
// fixed width.
std::string two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// "YYYY-MM-DD HH:MM ALARM TEXT"
std::string format_record(const Record& r) {
  const std::string_view text(reinterpret_cast<const char*>(r.data() + ENTRY_TEXT),
                              r.size() - ENTRY_TEXT);
  // Year, month and day are written with the offsets that field_byte takes away again: bytes 98, 2
  // and 11 become 1998-03-12. The escaped text has no space, so a record is always four fields.
  return std::to_string(1900 + r[ENTRY_YEAR]) + "-" + two(r[ENTRY_MONTH] + 1) + "-" +
         two(r[ENTRY_DAY] + 1) + " " + two(r[ENTRY_HOUR]) + ":" + two(r[ENTRY_MINUTE]) + " " +
         std::to_string(r[ENTRY_ALARM]) + " " + escaped_field(text);
}

// The fields of line, separated by one space, into fields (reused, so
// that a reading allocates once).
void split(std::string_view line, std::vector<std::string_view>& fields) {
  // The views point into line and last as long as its text. Two spaces in a row give an empty
  // field, and an empty line gives one empty field, so fields[0] can be read after any split.
  fields.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ') continue;
    fields.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  fields.push_back(line.substr(start));
}

// Reads an escaped field (escaped_field), each byte it stands for given to
// put; false for what escaped_field never writes.
template <class Put>
bool unescape(std::string_view field, Put&& put) {
  // A lone dash stands for the empty value, so an empty field is an error. On false, put may
  // already have received some bytes, and the caller must drop them.
  if (field == "-") return true;
  if (field.empty()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto b = static_cast<unsigned char>(field[i]);
    if (b <= ' ' || b >= 127) return false;
    if (b != '%') {
      put(field[i]);
      continue;
    }
    unsigned value = 0;
    // Two digits must follow the percent sign: in "a%4" it is at index 1 of 3 characters, and 1 +
    // 2 >= 3 refuses it before from_chars could read past the field.
    if (i + 2 >= field.size()) return false;
    const auto [p, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
    if (ec != std::errc() || p != field.data() + i + 3) return false;
    put(static_cast<char>(value));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return true;
}

// How many bytes an escaped field stands for; nullopt as unescaped_field.
std::optional<std::size_t> unescaped_size(std::string_view field) {
  std::size_t size = 0;
  if (!unescape(field, [&size](char) { ++size; })) return std::nullopt;
  return size;
}

// The bytes an escaped field stands for: a view of the field itself when it
// has no escape in it, else unescaped into owned. nullopt as unescaped_field.
std::optional<std::string_view> field_view(std::string_view field, std::string& owned) {
  // The result may point into owned, so owned must live, unchanged, as long as the view is used.
  // Plain fields cost no allocation.
  if (field == "-") return std::string_view();
  if (field.empty()) return std::nullopt;
  bool escapes = false;
  for (const char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b >= 127) return std::nullopt;
    escapes = escapes || b == '%';
  }
  if (!escapes) return field;
  std::optional<std::string> out = unescaped_field(field);
  if (!out) return std::nullopt;
  owned = std::move(*out);
  return std::string_view(owned);
}

// A number of the record's date or time written with an offset (1900 for the
// year, 1 for month and day): the byte it stands for, or -1.
int field_byte(std::string_view s, int offset) {
  // With offset 1900 the range is 1900 to 2155, what one byte can hold; 1998 gives 98. Month and
  // day are checked against the byte's range, not against the calendar.
  const std::optional<int> n = parse_number<int>(s);
  if (!n || *n < offset || *n > offset + 255) return -1;
  return *n - offset;
}

// Whether the four fields from `at` are a record; the record into out
// unless that is nullptr.
bool parse_record(const std::vector<std::string_view>& f, std::size_t at, Record* out) {
  if (f.size() < at + 4) return false;
  const std::string_view date = f[at];
  const std::string_view time = f[at + 1];
  // The date is measured from its end, so the year is whatever stands before the last six
  // characters. In "1998-03-12" the dashes are at 10 - 3 = 7 and 10 - 6 = 4.
  if (date.size() < 10 || date[date.size() - 3] != '-' || date[date.size() - 6] != '-' ||
      time.size() != 5 || time[2] != ':') {
    return false;
  }
  const int year = field_byte(date.substr(0, date.size() - 6), 1900);
  const int month = field_byte(date.substr(date.size() - 5, 2), 1);
  const int day = field_byte(date.substr(date.size() - 2, 2), 1);
  const int hour = field_byte(time.substr(0, 2), 0);
  const int minute = field_byte(time.substr(3, 2), 0);
  const int alarm = field_byte(f[at + 2], 0);
  // Only looked at: the text's length alone.
  const std::optional<std::size_t> length = unescaped_size(f[at + 3]);
  // The record keeps the text's length in one byte, so more than 255 would not fit; an empty text
  // is refused as well.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || alarm < 0 || !length ||
      *length == 0 || *length > 255) {
    return false;
  }
  if (out == nullptr) return true;
  std::string owned;
  // Cannot fail here: unescaped_size has already accepted the same field by the same rules.
  const std::optional<std::string_view> text = field_view(f[at + 3], owned);
  Record& r = *out;
  r.resize(kEntryHeadSize + text->size());
  r[ENTRY_TEXT_LENGTH] = static_cast<std::uint8_t>(text->size());
  r[ENTRY_YEAR] = static_cast<std::uint8_t>(year);
  r[ENTRY_MONTH] = static_cast<std::uint8_t>(month);
  r[ENTRY_DAY] = static_cast<std::uint8_t>(day);
  r[ENTRY_HOUR] = static_cast<std::uint8_t>(hour);
  r[ENTRY_MINUTE] = static_cast<std::uint8_t>(minute);
  r[ENTRY_ALARM] = static_cast<std::uint8_t>(alarm);
  std::copy(text->begin(), text->end(), r.begin() + ENTRY_TEXT);
  return true;
}

// Both numbers count from 0, so "2.0" is the first occurrence of the third item. Whether they
// exist is for read_line to check.
std::optional<OccurrenceRef> parse_ref(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto i = parse_number<std::size_t>(s.substr(0, dot));
  const auto k = parse_number<std::size_t>(s.substr(dot + 1));
  if (!i || !k) return std::nullopt;
  return OccurrenceRef{*i, *k};
}

// One reading of a state's text: every line checked alike, whether it is
// kept whole (a SyncState) or only looked at (a StateLook).
class StateReader {
 public:
  // Exactly one of state and look is expected: where state is nullptr, the results go to look
  // without a further test.
  StateReader(std::string_view text, SyncState* state, StateLook* look)
      : rest_(text), state_(state), look_(look) {}
  // "" or why the text is no state.
  std::string read();

 private:
  bool next_line(std::string_view& line);
  std::string read_head();
  std::string read_line(std::string_view kind);
  std::string where() const { return "line " + std::to_string(number_); }

  std::string_view rest_;
  SyncState* state_;  // nullptr: looked at only
  StateLook* look_;   // nullptr: kept whole
  std::size_t number_ = 0;
  std::vector<std::string_view> f_;
  // Counted in both kinds of reading, since a look keeps no occurrences and still has to check the
  // references of held lines.
  std::vector<std::size_t> occurrences_;  // of each item so far
};

// Counts lines from 1 for the messages of where().
bool StateReader::next_line(std::string_view& line) {
  if (rest_.empty()) return false;
  const std::size_t nl = rest_.find('\n');
  line = rest_.substr(0, nl);
  rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
  ++number_;
  return true;
}

std::string StateReader::read() {
  if (rest_.empty()) return "it is empty";
  // A text cut in the middle of a line is caught here; one cut between two lines is caught by the
  // missing end line.
  if (rest_.back() != '\n') return "it is cut short (its last line has no end)";
  if (const std::string why = read_head(); !why.empty()) return why;
  std::string_view line;
  while (next_line(line)) {
    split(line, f_);
    // "end" must stand alone on its line and be the last one.
    if (f_[0] == "end" && f_.size() == 1) {
      if (!rest_.empty()) return where() + ": lines after the end";
      return "";
    }
    if (const std::string why = read_line(f_[0]); !why.empty()) return why;
  }
  return "it is cut short (no end line)";
}

std::string StateReader::read_head() {
  std::string_view line;
  // The result needs no test, as read() has turned an empty text away.
  next_line(line);
  split(line, f_);
  if (f_.size() != 2 || f_[0] != kStateMagic) return "it is not a sync state of kesto-ical";
  if (f_[1] != std::to_string(kStateVersion)) {
    return "it is of version " + std::string(f_[1]) + ", and this kesto-ical reads version " +
           std::to_string(kStateVersion);
  }
  static constexpr std::string_view kHead[] = {"diary", "vdir", "shift", "diary-hash"};
  std::string diary, vdir;
  int shift = 0;
  std::uint64_t hash = 0;
  for (std::size_t n = 1; n <= 4; ++n) {
    if (next_line(line)) {
      split(line, f_);
    } else {
      // A missing line becomes one empty field, fails the check below and is reported like a wrong
      // one.
      f_.assign(1, "");
    }
    std::optional<std::string> path;
    std::optional<int> s;
    std::optional<std::uint64_t> h;
    // One parser runs, the one for line n, and leaves its value in path, s or h. When ok holds,
    // that optional is set, which the four lines after the check depend on.
    const bool ok = f_.size() == 2 && f_[0] == kHead[n - 1] &&
                    (n <= 2   ? (path = unescaped_field(f_[1])).has_value()
                     : n == 3 ? (s = parse_number<int>(f_[1])).has_value()
                              : (h = parse_hex64(f_[1])).has_value());
    if (!ok) {
      return "line " + std::to_string(n + 1) + ": no " + std::string(kHead[n - 1]) + " line";
    }
    if (n == 1) diary = std::move(*path);
    if (n == 2) vdir = std::move(*path);
    if (n == 3) shift = *s;
    if (n == 4) hash = *h;
  }
  // Nothing is stored until all four lines have passed.
  if (state_ != nullptr) {
    state_->diary = std::move(diary);
    state_->vdir = std::move(vdir);
    state_->shift_years = shift;
    state_->diary_hash = hash;
  } else {
    look_->diary = std::move(diary);
    look_->vdir = std::move(vdir);
    look_->shift_years = shift;
    look_->diary_hash = hash;
  }
  return "";
}

// One line of the body (f_, of that kind): "" or why it is none.
std::string StateReader::read_line(std::string_view kind) {
  const std::vector<std::string_view>& f = f_;
  if (kind == "item" && f.size() == 6) {
    std::string uid_owned, file_owned, stamp_owned;
    const auto uid = field_view(f[1], uid_owned);
    const auto file = field_view(f[2], file_owned);
    const auto hash = parse_hex64(f[3]);
    const auto stamp = field_view(f[4], stamp_owned);
    if (!uid || !file || !hash || !stamp || (f[5] != "-" && f[5] != "l")) {
      return where() + ": a bad item";
    }
    // Opens the count that the occ lines after this item add to.
    occurrences_.push_back(0);
    if (state_ != nullptr) {
      state_->items.push_back(
          {std::string(*uid), std::string(*file), *hash, std::string(*stamp), f[5] == "l", {}});
    } else {
      // What is no view of the text is kept in the look.
      const auto kept = [this](std::string_view v, std::string& owned) {
        // A field without escapes already points into the text, which must therefore outlive the
        // look. An unescaped one sits in a local string, so it is moved into the look and viewed
        // anew there: moving a short string changes the address of its characters.
        if (v.data() != owned.data() || v.empty()) return v;
        return std::string_view(look_->owned.emplace_back(std::move(owned)));
      };
      look_->items.push_back({kept(*file, file_owned), kept(*stamp, stamp_owned)});
    }
  } else if (kind == "occ" && f.size() == 7) {
    // An occurrence names no item; it belongs to the item line last read.
    if (occurrences_.empty()) return where() + ": an occurrence before any item";
    const auto event = parse_number<std::size_t>(f[1]);
    const bool start = unescaped_size(f[2]).has_value();
    StateOccurrence o;
    // Events are numbered from 1, so 0 is refused. The record is built when a state is kept and
    // otherwise just checked.
    if (!event || *event == 0 || !start ||
        !parse_record(f, 3, state_ != nullptr ? &o.source : nullptr)) {
      return where() + ": a bad occurrence";
    }
    ++occurrences_.back();
    if (state_ != nullptr) {
      o.event = *event;
      // Safe to dereference, as the same field passed unescaped_size above.
      o.start = *unescaped_field(f[2]);
      state_->items.back().occurrences.push_back(std::move(o));
    }
  } else if (kind == "held" && f.size() >= 6) {
    HeldEntry h;
    if (!parse_record(f, 1, state_ != nullptr ? &h.record : nullptr)) {
      return where() + ": a bad entry";
    }
    for (std::size_t i = 5; i < f.size(); ++i) {
      const auto ref = parse_ref(f[i]);
      // Both positions are checked against what has been read so far. With two items of one and
      // three occurrences, 1.2 is accepted, while 1.3 and 2.0 are refused.
      if (!ref || ref->first >= occurrences_.size() || ref->second >= occurrences_[ref->first]) {
        return where() + ": an entry made of an occurrence that is not there";
      }
      if (state_ != nullptr) h.contributors.push_back(*ref);
    }
    if (state_ != nullptr) state_->held.push_back(std::move(h));
  } else if ((kind == "unsynced" || kind == "removed") && f.size() == 5) {
    Record r;
    if (!parse_record(f, 1, state_ != nullptr ? &r : nullptr)) return where() + ": a bad entry";
    if (state_ != nullptr) (kind == "unsynced" ? state_->unsynced : state_->removed).push_back(r);
  } else {
    return where() + ": not a line of the state";
  }
  return "";
}

}  // namespace

// Gives 0 or an errno value. After a failed read, text holds the bytes that came before the
// failure.
int read_state_file(const std::string& path, DiskCalls& calls, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Read in place, into room for the whole file as it stands and one byte
  // more (so that its end is seen without growing the text).
  struct stat st {};
  const std::size_t room =
      (fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0) + 1;
  std::size_t size = 0;
  ssize_t n = 0;
  for (;;) {
    // The first pass makes the room, later ones double it when the file has grown or its size was
    // unknown. A file of 100 bytes gets 101: one read fills 100, and the next finds the end in the
    // spare byte.
    if (size == text.size()) text.resize(std::max(room, 2 * size));
    n = calls.read(fd, text.data() + size, text.size() - size);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  // Taken before close, which may set errno itself.
  const int e = n < 0 ? errno : 0;
  ::close(fd);
  text.resize(size);
  return e;
}

// The product wraps at 64 bits, as FNV-1a intends. The result is stored as diary-hash and is part
// of the state file's name, so another hash would no longer match existing states.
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
  // A text of one dash is escaped because the bare dash means empty. Within longer text a dash
  // stays as it is.
  if (bytes == "-") return "%2D";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The percent sign is escaped along with spaces, control bytes and bytes from 127 up, so that
    // reading is unambiguous: "a b%" becomes "a%20b%25".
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
  std::string out;
  if (!unescape(field, [&out](char c) { out += c; })) return std::nullopt;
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
    // Occurrences follow their item directly, since position alone ties them to it.
    for (const StateOccurrence& o : item.occurrences) {
      out += "occ " + std::to_string(o.event) + " " + escaped_field(o.start) + " " +
             format_record(o.source) + "\n";
    }
  }
  for (const HeldEntry& h : state.held) {
    out += "held " + format_record(h.record);
    // The two numbers are positions in state.items and in that item's occurrences, and hold
    // because both were written above in that same order.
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
  SyncState state;
  error = StateReader(text, &state, nullptr).read();
  if (!error.empty()) return std::nullopt;
  return state;
}

// The look starts afresh, but after false it may be partly filled.
bool look_at_state(std::string_view text, StateLook& look, std::string& error) {
  look = StateLook();
  error = StateReader(text, nullptr, &look).read();
  return error.empty();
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
  // The NUL keeps the pair apart: without it "a" with "bc" and "ab" with "c" would share a state
  // file. The paths are hashed as spelled, so another spelling of the same path gives another
  // file.
  pair += '\0';
  pair += vdir;
  return base + "/kesto/sync-" + hex64(fnv1a(pair)) + ".state";
}

bool make_state_directory(const std::string& state_file) {
  const std::size_t slash = state_file.rfind('/');
  // A bare file name, or a file directly under the root, needs no directory made.
  if (slash == std::string::npos || slash == 0) return true;
  const std::string directory = state_file.substr(0, slash);
  // Each missing directory on the way (~/.local, ~/.local/state, kesto) is
  // made 0700, as the XDG rules ask of the state directory.
  for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
    // The search starts after the leading slash, and substr with npos takes the whole path: "/a/b"
    // makes "/a", then "/a/b", and then the loop ends.
    const std::string part = directory.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST is also what mkdir gives when a plain file has the name, so the last part is looked at
  // again and errno set for the caller.
  if (stat(directory.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace kesto::ical
