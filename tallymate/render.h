// What tallymate prints: the diary, the status screen, the menus and the
// defaults, for a person (UTF-8 text, the control characters of entry texts
// and of the server's texts in the visible form of platform/terminal_text.h)
// and for scripts (JSON, with its own escapes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "entry/entry_value.h"
#include "platform/platform.h"
#include "tallymate/json.h"
#include "tallymate/menu.h"
#include "tallymate/session.h"

namespace kesto::tallymate {

// "Fri 15-01-1988": weekday, then day, month and four-digit year in the
// country's order and with its date separator.
std::string format_date(const Entry& entry, const CountrySettings& country);
// "1988-01-15"
std::string iso_date(const Entry& entry);
// "09:30"
std::string format_time(const Entry& entry);

// One numbered line per entry; a line saying so for an empty diary.
std::string render_diary(const std::vector<Entry>& entries, const CountrySettings& country);
// A JSON array of {"date", "time", "alarm", "text"}.
std::string render_diary_json(const std::vector<Entry>& entries);

// The handheld's screen: two 16-character lines (code page 437) in a box,
// with a note beside the first line when note is not empty.
std::string render_screen(const std::string& line1, const std::string& line2,
                          const std::string& note = "");

// The warnings a status screen reports: 0, 1..99, or 100 for "more than 99".
int warning_count(const std::string& line1);
inline constexpr int kManyWarnings = 100;

// The menu groups, their items and texts, and the three progress texts.
std::string render_menu(const MenuBlock& menu, const std::vector<std::string>& progress);
// Their fields "groups", "texts" and "progress", in the object at hand.
void menu_json_fields(JsonWriter& json, const MenuBlock& menu,
                      const std::vector<std::string>& progress);

std::string render_defaults(const Defaults& defaults);

// "The diary now holds 1 entry." / "... 3 entries."
std::string diary_count_line(std::size_t entries);

}  // namespace kesto::tallymate
