#include "formats/ical/calendar_reader.h"

#include <cctype>
#include <memory>

namespace kesto::ical {
namespace {

struct ParserFree {
  void operator()(icalparser* p) const { icalparser_free(p); }
};
using Parser = std::unique_ptr<icalparser, ParserFree>;

// Names are compared in ASCII capitals, as libical compares them (the
// process keeps the C locale).
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = ascii_upper(c);
  return u;
}

// Whether the name is `upper_name` (in capitals) in any case.
bool is_named(std::string_view name, std::string_view upper_name) {
  if (name.size() != upper_name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_upper(name[i]) != upper_name[i]) return false;
  }
  return true;
}

bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The name of a line as libical's parser takes it: up to the first ";" or
// ":" outside quotes, white space at its end dropped; none without either.
std::string_view libical_name(std::string_view text, bool& plain) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && (text[i] == ';' || text[i] == ':')) {
      plain = text[i] == ':';
      std::string_view name = text.substr(0, i);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      return name;
    }
  }
  plain = false;
  return {};
}

// A content line split as libical splits it: the name up to the first ";"
// or ":", the parameters, and the value after the first ":" outside quotes.
struct Line {
  std::string_view name;
  std::string_view parameters;  // from the first ";" to the ":", or empty
  std::string_view value;
  bool has_value = false;
};

Line split(std::string_view text) {
  Line l;
  std::size_t i = 0;
  while (i < text.size() && text[i] != ';' && text[i] != ':') ++i;
  l.name = text.substr(0, i);
  const std::size_t parameters = i;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) break;
  }
  l.parameters = text.substr(parameters, i - parameters);
  if (i < text.size()) {
    l.has_value = true;
    l.value = text.substr(i + 1);
  }
  return l;
}

// The unfolded lines of the text, each with the number of its first line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // False at the end of the text.
  bool next(std::string& line, std::size_t& number) {
    line.clear();
    if (at_ >= text_.size()) return false;
    number = line_ + 1;
    physical(line);
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
      ++at_;  // the fold's blank is no part of the text
      physical(line);
    }
    return true;
  }

 private:
  void physical(std::string& line) {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
    line.append(text_.substr(at_, end - at_));
    if (end < text_.size() && text_[end] == '\r') {
      ++end;
      if (end < text_.size() && text_[end] == '\n') ++end;
    } else if (end < text_.size()) {
      ++end;  // a LF alone
    }
    at_ = end;
    ++line_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 0;
};

// The SUMMARY line with the counts of the spaces that begin and end its
// value added as parameters.
std::string with_spaces_counted(const Line& l, const std::string& text) {
  const std::size_t last = l.value.find_last_not_of(' ');
  const std::size_t trailing =
      last == std::string_view::npos ? l.value.size() : l.value.size() - 1 - last;
  const std::size_t leading = last == std::string_view::npos ? 0 : l.value.find_first_not_of(' ');
  if (leading == 0 && trailing == 0) return text;
  std::string counted = std::string(l.name) + std::string(l.parameters);
  if (leading != 0)
    counted += ";" + std::string(kLeadingSpacesParameter) + "=" + std::to_string(leading);
  if (trailing != 0) {
    counted += ";" + std::string(kTrailingSpacesParameter) + "=" + std::to_string(trailing);
  }
  return counted + ":" + std::string(l.value);
}

bool is_date_time_value(std::string_view parameters) {
  return upper(parameters).find("VALUE=DATE-TIME") != std::string::npos;
}

// A component on the reader's stack: its name as written in BEGIN, where it
// began, and whether libical's parser has it (components outside any
// VCALENDAR, and all inside them, are left out).
struct Open {
  std::string name;
  std::size_t line = 0;
  bool fed = false;
};

// Whether the line names RECURRENCE-ID anywhere (in any case).
bool mentions_recurrence_id(std::string_view line) {
  static constexpr std::string_view kName = "RECURRENCE-ID";
  for (std::size_t i = 0; i + kName.size() <= line.size(); ++i) {
    if (ascii_upper(line[i]) == 'R' && is_named(line.substr(i, kName.size()), kName)) return true;
  }
  return false;
}

class Reader {
 public:
  // With a sink, the components of each VCALENDAR go to it one by one.
  explicit Reader(ComponentSink* sink = nullptr) : parser_(icalparser_new()), sink_(sink) {}

  ReadCalendar run(std::string_view text) {
    Lines lines(text);
    std::string line;
    std::size_t number = 0;
    while (!whole_ && lines.next(line, number)) take(line, number);
    if (!whole_ && !stack_.empty()) {
      result_.error = "the calendar is cut short: BEGIN:" + stack_.front().name +
                      " has no END:" + stack_.front().name;
      result_.calendars.clear();
      result_.reports.clear();
    }
    return std::move(result_);
  }

  // Streaming: the text holds what only a whole reading understands.
  bool whole() const { return whole_; }
  // Streaming: the VCALENDARs read to their END.
  std::vector<Component>& calendars() { return calendars_; }

 private:
  void take(std::string& text, std::size_t number) {
    if (text.empty()) return;  // a blank line between lines says nothing
    if (sink_ != nullptr && mentions_recurrence_id(text)) {
      whole_ = true;
      return;
    }
    const Line l = split(text);
    bool plain = false;
    const std::string_view name = libical_name(text, plain);
    const bool begins = is_named(name, "BEGIN");
    if (begins || is_named(name, "END")) {
      // Only the plain form is taken: BEGIN:NAME, END:NAME.
      const std::string component(trimmed(l.value));
      if (!plain || component.empty()) {
        return report("line " + std::to_string(number) + ": " + (begins ? "BEGIN" : "END") +
                      " without a plain component name; the line was ignored");
      }
      return begins ? begin(text, component, number) : end(text, component, number);
    }
    if (stack_.empty() || !stack_.back().fed) return;    // outside a calendar
    if (sink_ != nullptr && stack_.size() == 1) return;  // the VCALENDAR's own
    if (is_named(name, "TRIGGER") && is_named(stack_.back().name, "VALARM") && l.has_value &&
        !is_date_time_value(l.parameters)) {
      const std::string duration = normal_duration(trimmed(l.value));
      if (!duration.empty() && duration != l.value) {
        text = std::string(l.name) + std::string(l.parameters) + ":" + duration;
      }
    } else if (is_named(name, "SUMMARY") && l.has_value) {
      text = with_spaces_counted(l, text);
    }
    feed(text);
  }

  void begin(std::string& text, std::string name, std::size_t number) {
    const bool inside = !stack_.empty() && stack_.back().fed;
    const bool fed = inside || (stack_.empty() && is_named(name, "VCALENDAR"));
    if (stack_.empty() && !fed) {
      report("line " + std::to_string(number) + ": BEGIN:" + name +
             " outside any VCALENDAR; left out, with all it holds");
    }
    if (sink_ != nullptr && fed) {
      if (is_named(name, "VEVENT")) seen_event_ = true;
      if (is_named(name, "VTIMEZONE") && seen_event_) {
        whole_ = true;
        return;
      }
    }
    stack_.push_back({std::move(name), number, fed});
    if (!fed) return;
    if (sink_ != nullptr && stack_.size() == 1) {
      // The reader's own VCALENDAR, which holds what the sink keeps of it.
      calendar_.reset(icalcomponent_new_vcalendar());
      sink_->calendar(calendar_.get());
      return;
    }
    feed(text);
  }

  void end(std::string& text, const std::string& name, std::size_t number) {
    const std::string wanted = upper(name);
    std::size_t at = stack_.size();
    while (at > 0 && !is_named(stack_[at - 1].name, wanted)) --at;
    if (at == 0) {
      report("line " + std::to_string(number) + ": END:" + name +
             " closes no open component; the line was ignored");
      return;
    }
    // Components left open inside the one this END closes end here.
    while (stack_.size() > at) {
      const Open inner = stack_.back();
      if (inner.fed) {
        std::string closing = "END:" + inner.name;
        feed(closing);
        report("line " + std::to_string(inner.line) + ": BEGIN:" + inner.name +
               " has no END; closed by END:" + name + " on line " + std::to_string(number));
      }
      stack_.pop_back();
    }
    const bool fed = stack_.back().fed;
    stack_.pop_back();
    if (!fed) return;
    if (sink_ != nullptr && stack_.empty()) {
      calendars_.push_back(std::move(calendar_));
      return;
    }
    feed(text);
  }

  void feed(std::string& text) {
    icalcomponent* done = icalparser_add_line(parser_.get(), text.data());
    if (done == nullptr) return;
    if (sink_ != nullptr) {
      sink_->component(calendar_.get(), Component(done));
    } else if (icalcomponent_isa(done) == ICAL_VCALENDAR_COMPONENT) {
      result_.calendars.emplace_back(done);
    } else {
      icalcomponent_free(done);
    }
  }

  void report(std::string why) { result_.reports.push_back({"", std::move(why)}); }

  Parser parser_;
  ComponentSink* sink_;
  std::vector<Open> stack_;
  ReadCalendar result_;
  Component calendar_;                // streaming: the VCALENDAR being read
  std::vector<Component> calendars_;  // streaming: those read to their END
  bool seen_event_ = false;
  bool whole_ = false;
};

}  // namespace

ReadCalendar read_calendar(std::string_view text) {
  prepare_libical();
  Reader reader;
  return reader.run(text);
}

StreamedCalendar read_calendar_streamed(std::string_view text, ComponentSink& sink) {
  prepare_libical();
  Reader reader(&sink);
  ReadCalendar read = reader.run(text);
  StreamedCalendar out;
  out.whole = reader.whole();
  out.error = std::move(read.error);
  if (!out.whole && out.error.empty()) {
    out.reports = std::move(read.reports);
    out.calendars = std::move(reader.calendars());
  }
  return out;
}

std::string normal_duration(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') out += '-';
    ++i;
  }
  if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != 'P') return "";
  ++i;
  static constexpr char kOrder[] = "WDHMS";
  std::string parts[5];
  std::size_t next = 0;  // the first designator still allowed
  bool time = false;
  bool any = false;
  while (i < text.size()) {
    if (std::toupper(static_cast<unsigned char>(text[i])) == 'T' && !time) {
      time = true;
      next = std::max<std::size_t>(next, 2);
      ++i;
      continue;
    }
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits || i - digits > 9 || i >= text.size()) return "";
    const char designator = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    std::size_t k = next;
    while (k < 5 && kOrder[k] != designator) ++k;
    if (k == 5 || (time && k < 2)) return "";
    parts[k] = std::string(text.substr(digits, i - digits)) + designator;
    next = k + 1;
    any = true;
    ++i;
  }
  if (!any) return "";
  out += 'P';
  out += parts[0] + parts[1];
  if (!parts[2].empty() || !parts[3].empty() || !parts[4].empty()) {
    out += 'T' + parts[2] + parts[3] + parts[4];
  }
  return out;
}

}  // namespace kesto::ical
