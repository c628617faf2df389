#include "formats/ical/item_text.h"

#include <algorithm>
#include <cctype>

namespace kesto::ical {
namespace {

constexpr std::size_t kFoldAt = 75;  // octets of a line, as RFC 5545 asks

// A content line: its unfolded text and the bytes of the text it spans
// (continuation lines and line end included).
struct Line {
  std::string text;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<Line> lines_of(std::string_view t) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t nl = t.find('\n', at);
    std::size_t next = nl == std::string_view::npos ? t.size() : nl + 1;
    std::string_view raw = t.substr(at, (nl == std::string_view::npos ? t.size() : nl) - at);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!lines.empty() && !raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
      lines.back().text.append(raw.substr(1));
      lines.back().end = next;
    } else {
      lines.push_back({std::string(raw), at, next});
    }
    at = next;
  }
  return lines;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The property name of a line (before its first ";" or ":"), in capitals.
std::string name_of(const std::string& line) {
  return upper(line.substr(0, line.find_first_of(";:")));
}

// The value of a line: what follows the first ":" outside double quotes.
std::string value_of(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return line.substr(i + 1);
  }
  return "";
}

// What follows the property name: its parameters and value.
std::string rest_of(const std::string& line) {
  const std::size_t at = line.find_first_of(";:");
  return at == std::string::npos ? "" : line.substr(at);
}

// The VEVENTs of the VCALENDAR: the index of their BEGIN and END lines.
struct EventSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool overrides = false;  // it has a RECURRENCE-ID
  std::string recurrence_id;
};

std::vector<EventSpan> events_of(const std::vector<Line>& lines) {
  std::vector<EventSpan> events;
  int depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string u = upper(lines[i].text);
    if (u.rfind("BEGIN:", 0) == 0) {
      ++depth;
      if (depth == 2 && u == "BEGIN:VEVENT") events.push_back({i, i, false, ""});
    } else if (u.rfind("END:", 0) == 0) {
      if (depth == 2 && u == "END:VEVENT" && !events.empty() &&
          events.back().end == events.back().begin) {
        events.back().end = i;
      }
      --depth;
    } else if (depth == 2 && !events.empty() && events.back().end == events.back().begin &&
               name_of(lines[i].text) == "RECURRENCE-ID") {
      events.back().overrides = true;
      events.back().recurrence_id = rest_of(lines[i].text);
    }
  }
  // An event without its END is not one that can be edited.
  std::erase_if(events, [](const EventSpan& e) { return e.end == e.begin; });
  return events;
}

// The line folded to 75 octets, each piece ended by eol.
std::string folded(const std::string& line, std::string_view eol) {
  std::string out;
  std::size_t at = 0;
  std::size_t room = kFoldAt;
  while (line.size() - at > room) {
    std::size_t cut = at + room;
    // Never between the bytes of one UTF-8 character.
    while (cut > at + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line, at, cut - at);
    out.append(eol);
    out += ' ';
    at = cut;
    room = kFoldAt - 1;
  }
  out.append(line, at, std::string::npos);
  out.append(eol);
  return out;
}

}  // namespace

std::string item_uid(std::string_view text) {
  const std::vector<Line> lines = lines_of(text);
  for (const EventSpan& e : events_of(lines)) {
    for (std::size_t i = e.begin + 1; i < e.end; ++i) {
      if (name_of(lines[i].text) == "UID") return value_of(lines[i].text);
    }
    return "";
  }
  return "";
}

std::size_t item_events(std::string_view text) {
  return events_of(lines_of(text)).size();
}

bool item_recurs(std::string_view text) {
  const std::vector<Line> lines = lines_of(text);
  for (const EventSpan& e : events_of(lines)) {
    if (e.overrides) return true;
    for (std::size_t i = e.begin + 1; i < e.end; ++i) {
      const std::string n = name_of(lines[i].text);
      if (n == "RRULE" || n == "RDATE") return true;
    }
  }
  return false;
}

EditedItem exclude_occurrences(std::string_view text, const std::vector<Exclusion>& exclusions) {
  EditedItem result;
  const std::vector<Line> lines = lines_of(text);
  const std::vector<EventSpan> events = events_of(lines);
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const auto master =
      std::find_if(events.begin(), events.end(), [](const EventSpan& e) { return !e.overrides; });
  std::vector<std::string> added(events.size());  // EXDATE lines, by event
  std::vector<bool> dropped(events.size(), false);
  for (const Exclusion& x : exclusions) {
    if (x.event == 0 || x.event > events.size()) {
      result.error = "it has no event " + std::to_string(x.event);
      return result;
    }
    const std::size_t e = x.event - 1;
    if (x.start.empty() && !events[e].overrides) {
      dropped[e] = true;
      continue;
    }
    if (!events[e].overrides) {
      added[e] += folded("EXDATE" + x.start, eol);
      continue;
    }
    dropped[e] = true;
    if (master != events.end()) {
      added[static_cast<std::size_t>(master - events.begin())] +=
          folded("EXDATE" + events[e].recurrence_id, eol);
    }
  }
  result.no_events = std::all_of(dropped.begin(), dropped.end(), [](bool d) { return d; });
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (dropped[e]) result.dropped.push_back(e + 1);
  }
  // Copies the text, leaving out dropped events and putting each event's
  // EXDATEs before its END line.
  std::size_t at = 0;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Line& begin = lines[events[e].begin];
    const Line& end = lines[events[e].end];
    if (dropped[e]) {
      result.text.append(text.substr(at, begin.begin - at));
      at = end.end;
    } else if (!added[e].empty()) {
      result.text.append(text.substr(at, end.begin - at));
      result.text += added[e];
      at = end.begin;
    }
  }
  result.text.append(text.substr(at));
  return result;
}

std::string with_uid(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (const Line& line : lines_of(text)) {
    if (name_of(line.text) == "UID" && line.text.size() == 4 + from.size() &&
        line.text.compare(4, std::string::npos, from) == 0 && line.text[3] == ':') {
      const std::string_view eol =
          text.substr(line.begin, line.end - line.begin).ends_with("\r\n") ? "\r\n" : "\n";
      out += folded("UID:" + std::string(to), eol);
    } else {
      out.append(text.substr(line.begin, line.end - line.begin));
    }
  }
  return out;
}

}  // namespace kesto::ical
