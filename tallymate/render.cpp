/*
 * Turns entries, screen lines, menus and defaults into the text that is printed, as plain lines or
 * through JsonWriter. Texts arrive in code page 437 and are converted at the last moment, by
 * visible_cp437 for a person and by the writer's own cp437 calls for scripts. Cutting and padding
 * come before the conversion, while one byte is still one column. The functions keep no state, and
 * those that build text return it instead of printing it.
 */
#include "tallymate/render.h"

#include <cstdio>

#include "entry/calendar.h"
#include "link/protocol.h"
#include "platform/cp437.h"
#include "platform/terminal_text.h"

namespace kesto::tallymate {
namespace {

// Indexed by the result of weekday(), so Sunday must stay first.
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string two_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The piece is a string because a line-drawing character takes three bytes in UTF-8 and does not
// fit a char.
std::string repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A screen line: exactly 16 characters, cut or padded with spaces.
std::string screen_line(const std::string& cp437) {
  // Done on the code page bytes: after the conversion a character may take several bytes, and a
  // cut could split it or leave the box uneven.
  std::string line = cp437.substr(0, kStatusLineSize);
  line.resize(kStatusLineSize, ' ');
  return visible_cp437(line);
}

// Writes the array as the next value, so it can stand inside another array or directly after
// key().
void cp437_list(JsonWriter& json, const std::vector<std::string>& cp437_items) {
  json.begin_array();
  for (const std::string& item : cp437_items) json.cp437(item);
  json.end_array();
}

}  // namespace

// Day and month are stored from 0 and the year from kFirstYear: year 88, month 0, day 14 is 15
// January 1988.
std::string format_date(const Entry& e, const CountrySettings& country) {
  const std::string day = two_digits(e.day + 1);
  const std::string month = two_digits(e.month + 1);
  const std::string year = std::to_string(kFirstYear + e.year);
  const std::string sep(1, country.date_separator);
  std::string date;
  // 0 puts the month first and 2 the year; any other value falls to day first.
  if (country.date_order == 0) {
    date = month + sep + day + sep + year;
  } else if (country.date_order == 2) {
    date = year + sep + month + sep + day;
  } else {
    date = day + sep + month + sep + year;
  }
  const int w = valid_date(e.year, e.month, e.day) ? weekday(e.year, e.month, e.day) : -1;
  return std::string(w < 0 ? "???" : kWeekdays[w]) + " " + date;
}

std::string iso_date(const Entry& e) {
  return std::to_string(kFirstYear + e.year) + "-" + two_digits(e.month + 1) + "-" +
         two_digits(e.day + 1);
}

std::string format_time(const Entry& e) {
  return two_digits(e.hour) + ":" + two_digits(e.minute);
}

std::string render_diary(const std::vector<Entry>& entries, const CountrySettings& country) {
  if (entries.empty()) return "The diary is empty.\n";
  std::string out;
  // The digits of the largest number, so that the columns line up: with 12 entries the first is
  // printed as " 1".
  const int width = static_cast<int>(std::to_string(entries.size()).size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    char number[16];
    // The star takes the width from an int argument, which is why width is cast to int above.
    std::snprintf(number, sizeof number, "%*zu", width, i + 1);
    std::string alarm;
    // No value means no alarm and prints nothing, while 0 is an alarm at the time of the entry
    // itself and must not be mistaken for none.
    if (const std::optional<int> minutes = alarm_minutes(e.alarm)) {
      alarm = *minutes == 0 ? "  [alarm]" : "  [alarm " + std::to_string(*minutes) + " min early]";
    }
    out += std::string(number) + "  " + format_date(e, country) + "  " + format_time(e) + "  " +
           visible_cp437(e.text) + alarm + "\n";
  }
  return out;
}

std::string render_diary_json(const std::vector<Entry>& entries) {
  JsonWriter json;
  json.begin_array(JsonWriter::Layout::one_per_line);
  for (const Entry& e : entries) {
    // The alarm goes in as an optional, so an entry without one gets null and keeps the field.
    json.begin_object()
        .field("date", iso_date(e))
        .field("time", format_time(e))
        .field("alarm", alarm_minutes(e.alarm))
        .field_cp437("text", e.text)
        .end_object();
  }
  json.end_array();
  return json.text() + "\n";
}

std::string render_screen(const std::string& line1, const std::string& line2,
                          const std::string& note) {
  const std::string rule = repeat("\u2500", kStatusLineSize);
  // The note stands outside the right border and is not converted, so it must be UTF-8 already and
  // may have any length without moving the box.
  return "\u250C" + rule + "\u2510\n" + "\u2502" + screen_line(line1) + "\u2502" +
         (note.empty() ? "" : " " + note) + "\n" + "\u2502" + screen_line(line2) + "\u2502\n" +
         "\u2514" + rule + "\u2518\n";
}

int warning_count(const std::string& line1) {
  std::size_t digits = 0;
  // Stops after two digits: in "100 X" the character after them is a 0 and not a space, so it is
  // not taken as 10.
  while (digits < line1.size() && digits < 2 && line1[digits] >= '0' && line1[digits] <= '9') {
    ++digits;
  }
  if (digits > 0 && digits < line1.size() && line1[digits] == ' ') {
    // One or two digits at this point, so stoi can neither fail nor overflow.
    return std::stoi(line1.substr(0, digits));
  }
  // Line 1 is the completion text, or the warning word alone for more than 99.
  std::string text = line1;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The padding is cut first because the line comes filled up to the screen's width. Any other
  // text counts as no warnings.
  return text == "WARNING(S)" ? kManyWarnings : 0;
}

std::string render_menu(const MenuBlock& menu, const std::vector<std::string>& progress) {
  std::string out;
  for (std::size_t g = 0; g < menu.groups.size(); ++g) {
    out += "Group " + std::to_string(g + 1) + ":";
    for (std::size_t i = 0; i < menu.groups[g].size(); ++i) {
      // Numbered from 1 for the reader, while the enums of menu.h count from 0.
      out += "  " + std::to_string(i + 1) + " " + visible_cp437(menu.groups[g][i]);
    }
    out += "\n";
  }
  out += "Texts:";
  for (std::size_t t = 0; t < menu.texts.size(); ++t) {
    // The bar goes before each text but the first, so none is left at the end.
    out += std::string(t ? " |" : "") + " " + visible_cp437(menu.texts[t]);
  }
  out += "\nProgress:";
  for (std::size_t t = 0; t < progress.size(); ++t) {
    out += std::string(t ? " |" : "") + " " + visible_cp437(progress[t]);
  }
  return out + "\n";
}

// The caller must have opened an object and closes it afterwards; the three fields are added to
// what it already holds.
void menu_json_fields(JsonWriter& json, const MenuBlock& menu,
                      const std::vector<std::string>& progress) {
  json.key("groups").begin_array();
  for (const std::vector<std::string>& group : menu.groups) cp437_list(json, group);
  json.end_array();
  cp437_list(json.key("texts"), menu.texts);
  cp437_list(json.key("progress"), progress);
}

std::string render_defaults(const Defaults& d) {
  // Keeps apart a default that was never saved and one saved as an empty text.
  const auto shown = [](const std::optional<std::string>& v) {
    return v ? (v->empty() ? std::string("(empty)") : visible_cp437(*v))
             : std::string("(none saved)");
  };
  return "Handheld name: " + shown(d.name) + "\nPC path:       " + shown(d.path) + "\n";
}

std::string diary_count_line(std::size_t entries) {
  // Only exactly 1 takes the singular; 0 is "0 entries".
  return "The diary now holds " + std::to_string(entries) +
         (entries == 1 ? " entry.\n" : " entries.\n");
}

}  // namespace kesto::tallymate
