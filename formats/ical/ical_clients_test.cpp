// Real calendar programs as judges of the export: khal and calcurse import
// the exported calendar, and every entry must arrive with its date, time,
// text and alarm.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "formats/ical/ical_bridge.h"
#include "formats/ical/ical_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using testing::block_of;
using testing::entry;

// Runs a shell command; its exit status, and its standard output and error
// output in output.
int run(const std::string& command, std::string& output) {
  output.clear();
  // The redirection folds the error output into the pipe, so a failing program's message is in
  // output for the test to print.
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const char* name) {
  std::string ignored;
  return run(std::string("command -v ") + name, ignored) == 0;
}

// Inside single quotes the shell takes spaces and dollar signs literally; s itself must hold no
// single quote, which would end the quoting.
std::string shell_quoted(const std::string& s) {
  return "'" + s + "'";
}

// The diary that goes through both programs: the first and the last half
// hour of the diary's years, letters of code page 437, a text of 64 bytes,
// no alarm, an alarm at the time, and alarms 15 and 59 minutes early.
struct Expected {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM
  std::string text;  // UTF-8
  int alarm;         // the entry's alarm byte
};

// Must match diary() entry by entry and stay in time order: the tests compare each day's rows with
// the program's listing in this sequence.
const std::vector<Expected>& expected() {
  static const std::vector<Expected> e = {
      {"1900-01-01", "00:00", "New century", 0},
      {"1987-03-12", "09:00", "Staff meeting", 0},
      {"1987-03-12", "12:30", "Budget review", 1},
      {"1987-03-12", "15:00", "Zahnarzt: Müller, Straße 5, £20", 16},
      {"1987-03-13", "10:30", "Café with André", 60},
      {"1987-03-13", "11:00", std::string(64, 'x'), 2},
      {"1999-12-31", "23:30", "Last entry of the century", 31},
  };
  return e;
}

// The same entries as expected(), with the texts in code page 437: \x81 is ü, \xE1 is ß, \x9C is £
// and \x82 is é. The literals are split after \xE1 and \x9C because a hex escape would otherwise
// swallow the e or the 20 that follows.
BlockBytes diary() {
  return block_of({entry(1900, 1, 1, 0, 0, "New century"),
                   entry(1987, 3, 12, 9, 0, "Staff meeting"),
                   entry(1987, 3, 12, 12, 30, "Budget review", 1),
                   entry(1987, 3, 12, 15, 0,
                         "Zahnarzt: M\x81ller, Stra\xE1"
                         "e 5, \x9C"
                         "20",
                         16),
                   entry(1987, 3, 13, 10, 30, "Caf\x82 with Andr\x82", 60),
                   entry(1987, 3, 13, 11, 0, std::string(64, 'x'), 2),
                   entry(1999, 12, 31, 23, 30, "Last entry of the century", 31)});
}

class CalendarClients : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty zone gives floating times, which a program running with TZ=Europe/Berlin shows at
    // the same hour as the diary. The fixed stamp 0 keeps the clock out of the export.
    const ExportResult r = export_calendar(diary(), {"", 0});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events, expected().size());
    calendar_ = dir_.path() + "/diary.ics";
    kesto::testing::write_file(calendar_, r.calendar);
    // The programs keep their state and caches under the test's directory.
    env_ = "HOME=" + shell_quoted(dir_.path()) +
           " XDG_CONFIG_HOME=" + shell_quoted(dir_.path() + "/config") +
           " XDG_DATA_HOME=" + shell_quoted(dir_.path() + "/data") +
           " XDG_CACHE_HOME=" + shell_quoted(dir_.path() + "/cache") +
           " TZ=Europe/Berlin LC_ALL=C.UTF-8 ";
  }

  kesto::testing::TempDir dir_;
  std::string calendar_;
  std::string env_;
};

// The minutes early of an alarm trigger (0 for at the time), or -1.
int minutes_early(icalcomponent* event) {
  icalcomponent* a = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
  if (a == nullptr) return -1;
  icalproperty* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
  if (p == nullptr) return -1;
  // A trigger before the start is negative: -PT15M is -900 seconds, which gives 15.
  return -icaldurationtype_as_int(icalproperty_get_trigger(p).duration) / 60;
}

TEST_F(CalendarClients, KhalShowsEveryEntryWithItsDateTimeTextAndAlarm) {
  if (!have_program("khal")) GTEST_SKIP() << "khal is not installed";
  const std::string store = dir_.path() + "/khal-calendar";
  const std::string config = dir_.path() + "/khal.conf";
  // The date and time formats make {start} print as 1987-03-12 09:00, the form in which the
  // expected rows below are built.
  kesto::testing::write_file(
      config, "[calendars]\n[[kesto]]\npath = " + store +
                  "\ntype = calendar\n[sqlite]\npath = " + dir_.path() +
                  "/khal.db\n[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                  "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                  "longdatetimeformat = %Y-%m-%d %H:%M\nlocal_timezone = Europe/Berlin\n"
                  "default_timezone = Europe/Berlin\n");
  std::string out;
  ASSERT_EQ(run("mkdir -p " + shell_quoted(store), out), 0) << out;
  const std::string khal = env_ + "khal -c " + shell_quoted(config) + " ";
  ASSERT_EQ(run(khal + "import --batch " + shell_quoted(calendar_), out), 0) << out;

  std::map<std::string, std::vector<std::string>> by_date;
  for (const Expected& e : expected()) {
    by_date[e.date].push_back(e.date + " " + e.time + "|" + e.text + "|" +
                              (e.alarm != 0 ? "alarm" : ""));
  }
  for (const auto& [date, want] : by_date) {
    ASSERT_EQ(
        run(khal + "list --day-format '' --format '{start}|{title}|{alarm-symbol}' " + date + " 1d",
            out),
        0)
        << out;
    std::vector<std::string> got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const std::size_t bar = line.rfind('|');
      // Which sign khal prints for an alarm does not matter, so any text after the last bar
      // becomes the word alarm. A line without a bar turns into alarm alone and fails the
      // comparison.
      got.push_back(line.substr(0, bar + 1) + (bar + 1 < line.size() ? "alarm" : ""));
    }
    EXPECT_EQ(got, want) << date;
  }
  // The alarms as khal stored them, each relative to the start.
  std::size_t stored = 0;
  for (const std::string& name : kesto::testing::directory_names(store)) {
    const std::string text = kesto::testing::read_file(store + "/" + name);
    icalcomponent* root = icalparser_parse_string(text.c_str());
    ASSERT_NE(root, nullptr) << name;
    // Only the first event of a file is looked at, so stored reaches the full count only if khal
    // keeps each entry in a file of its own.
    icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(event, nullptr) << name;
    const char* summary = icalcomponent_get_summary(event);
    for (const Expected& e : expected()) {
      if (summary != nullptr && e.text == summary) {
        // An alarm byte of 16 means 15 minutes early, 1 means 0, and 0 means no alarm, for which
        // minutes_early gives -1 as well.
        EXPECT_EQ(minutes_early(event), e.alarm - 1) << e.text;
        ++stored;
      }
    }
    // summary points into the component's memory, so the tree is freed only after the comparisons.
    icalcomponent_free(root);
  }
  // Without this count a store with missing files or changed texts would pass, as the loop checks
  // only the events it finds.
  EXPECT_EQ(stored, expected().size());
}

TEST_F(CalendarClients, CalcurseShowsEveryEntryWithItsDateTimeTextAndAlarm) {
  if (!have_program("calcurse")) GTEST_SKIP() << "calcurse is not installed";
  const std::string store = dir_.path() + "/calcurse";
  std::string out;
  ASSERT_EQ(run("mkdir -p " + shell_quoted(store), out), 0) << out;
  const std::string calcurse = env_ + "calcurse -D " + shell_quoted(store) + " ";
  ASSERT_EQ(run(calcurse + "-i " + shell_quoted(calendar_), out), 0) << out;
  EXPECT_NE(out.find(std::to_string(expected().size()) + " apps"), std::string::npos) << out;
  EXPECT_NE(out.find("0 skipped"), std::string::npos) << out;

  std::map<std::string, std::vector<std::string>> by_date;
  // The alarm is left out of these rows; it is checked in calcurse's own store further down.
  for (const Expected& e : expected())
    by_date[e.date].push_back(e.date + " " + e.time + "|" + e.text);
  for (const auto& [date, want] : by_date) {
    // Input date format 4 is YYYY-MM-DD, as in date. The doubled backslash leaves \n for calcurse
    // to turn into a line end, one for each appointment.
    ASSERT_EQ(run(calcurse + "--input-datefmt 4 -Q --filter-type apt --from " + date +
                      " --days 1 --format-apt '%(start:%Y-%m-%d %H:%M)|%m\\n'",
                  out),
              0)
        << out;
    std::vector<std::string> got;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find('|') != std::string::npos) got.push_back(line);
    }
    EXPECT_EQ(got, want) << date;
  }
  // calcurse keeps an alarm as the appointment's notify flag: "!" instead
  // of "|" before the text in its store.
  const std::string apts = kesto::testing::read_file(store + "/apts");
  for (const Expected& e : expected()) {
    // The store writes dates as MM/DD/YYYY: 1987-03-12 is looked up as 03/12/1987.
    const std::string day =
        e.date.substr(5, 2) + "/" + e.date.substr(8, 2) + "/" + e.date.substr(0, 4);
    const std::string line = day + " @ " + e.time;
    const std::size_t at = apts.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    const std::size_t flag = apts.find_first_of("|!", at + line.size() + 20);
    ASSERT_NE(flag, std::string::npos);
    // The flag says only whether there is an alarm, not how early, so alarm bytes 1 and 60 look
    // alike here.
    EXPECT_EQ(apts[flag], e.alarm != 0 ? '!' : '|') << e.text;
    // Compares as many bytes as the expected text has; that nothing follows the text is left to
    // the listing above.
    EXPECT_EQ(apts.compare(flag + 1, e.text.size(), e.text), 0) << e.text;
  }
}

}  // namespace
}  // namespace kesto::ical
