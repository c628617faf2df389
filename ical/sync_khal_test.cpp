// khal as the judge of a sync: it reads the vdir directly, so after a sync
// `khal list` shows every entry of the PC file with its time, text and
// alarm, in the calendar's years (--shift-years 28); an event made with
// `khal new` reaches the PC file on the next sync, and one deleted in the
// PC file leaves khal's list.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ical/command_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using kesto::testing::read_file;
using kesto::testing::write_file;

// Runs a command line of a shell; its exit status, its output and error output.
int shell(const std::string& command, std::string& output) {
  output.clear();
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_khal() {
  std::string ignored;
  return shell("command -v khal", ignored) == 0;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

class KhalSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_khal()) GTEST_SKIP() << "khal is not installed";
    vdir_ = dir_.path() + "/calendar";
    std::filesystem::create_directory(vdir_);
    const std::string config = dir_.path() + "/khal.conf";
    write_file(config,
               "[calendars]\n[[diary]]\npath = " + vdir_ +
                   "\ntype = calendar\n[sqlite]\npath = " + dir_.path() +
                   "/khal.db\n[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\n"
                   "longdateformat = %Y-%m-%d\ndatetimeformat = %Y-%m-%d %H:%M\n"
                   "longdatetimeformat = %Y-%m-%d %H:%M\nlocal_timezone = Europe/Berlin\n"
                   "default_timezone = Europe/Berlin\n[default]\ndefault_calendar = diary\n");
    khal_ = "HOME=" + quoted(dir_.path()) + " XDG_CONFIG_HOME=" + quoted(dir_.path() + "/config") +
            " XDG_DATA_HOME=" + quoted(dir_.path() + "/data") +
            " XDG_CACHE_HOME=" + quoted(dir_.path() + "/cache") +
            " TZ=Europe/Berlin LC_ALL=C.UTF-8 khal -c " + quoted(config) + " ";
  }
  testing::Ran sync() {
    return testing::run_ical(dir_.path(), {"sync", "DIARY.TXT", "calendar", "--shift-years", "28"});
  }
  // khal's list of one day: "start|title|alarm" for each event.
  std::vector<std::string> day(const std::string& date) {
    std::string out;
    EXPECT_EQ(shell(khal_ + "list --day-format '' --format '{start}|{title}|{alarm-symbol}' " +
                        date + " 1d",
                    out),
              0)
        << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const std::size_t bar = line.rfind('|');
      lines.push_back(line.substr(0, bar + 1) + (bar + 1 < line.size() ? "alarm" : ""));
    }
    return lines;
  }

  kesto::testing::TempDir dir_;
  std::string vdir_;
  std::string khal_;
};

// The diary of a handheld kept 28 years back: 1998 stands for 2026, 1999
// for 2027; code page 437 letters, alarms at the time and 15 and 59
// minutes early.
const std::string kDiary =
    "12-03-98 Thu\r\n"
    "  09:00 Staff meeting\r\n"
    "  12:30 Budget review(A)\r\n"
    "  15:00 Zahnarzt M\x81ller(A)15\r\n"
    "13-03-98 Fri\r\n"
    "  10:30 Caf\x82 with Andr\x82(A)59\r\n"
    "31-12-99 Fri\r\n"
    "  23:30 Last entry of the century\r\n";

TEST_F(KhalSync, KhalListsEveryEntryInTheCalendarsYearsAndItsNewEventsReachThePcFile) {
  write_file(dir_.path() + "/DIARY.TXT", kDiary);
  const testing::Ran first = sync();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(day("2026-03-12"),
            (std::vector<std::string>{"2026-03-12 09:00|Staff meeting|",
                                      "2026-03-12 12:30|Budget review|alarm",
                                      "2026-03-12 15:00|Zahnarzt Müller|alarm"}));
  EXPECT_EQ(day("2026-03-13"), std::vector<std::string>{"2026-03-13 10:30|Café with André|alarm"});
  EXPECT_EQ(day("2027-12-31"),
            std::vector<std::string>{"2027-12-31 23:30|Last entry of the century|"});
  // The alarms as the items hold them: minutes before the start.
  for (const auto& [name, trigger] :
       std::map<std::string, std::string>{{"Budget review", "TRIGGER:PT0S"},
                                          {"Zahnarzt", "TRIGGER:-PT15M"},
                                          {"Caf", "TRIGGER:-PT59M"}}) {
    bool found = false;
    for (const std::string& file : kesto::testing::directory_names(vdir_)) {
      const std::string item = read_file(vdir_ + "/" + file);
      if (item.find("SUMMARY:" + name) == std::string::npos) continue;
      found = true;
      EXPECT_NE(item.find(trigger + "\r\n"), std::string::npos) << item;
    }
    EXPECT_TRUE(found) << name;
  }

  // An event made in khal (in its zone, with a VTIMEZONE of 2026 alone).
  std::string out;
  ASSERT_EQ(
      shell(khal_ + "new -a diary 2026-03-14 10:00 11:00 'Lunch with Jörg' --alarms 10m", out), 0)
      << out;
  const testing::Ran second = sync();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("+ DIARY.TXT  1998-03-14 [2026] 10:00  Lunch with Jörg [alarm 10 min "
                            "early]"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(read_file(dir_.path() + "/DIARY.TXT"),
            kDiary.substr(0, kDiary.find("31-12-99")) +
                "14-03-98 Sat\r\n  10:00 Lunch with J\x94rg(A)10\r\n" +
                kDiary.substr(kDiary.find("31-12-99")));

  // An entry deleted in the PC file leaves khal's list.
  std::string diary = read_file(dir_.path() + "/DIARY.TXT");
  diary.erase(diary.find("  09:00 Staff meeting\r\n"), 23);
  write_file(dir_.path() + "/DIARY.TXT", diary);
  ASSERT_EQ(sync().status, 0);
  EXPECT_EQ(day("2026-03-12"),
            (std::vector<std::string>{"2026-03-12 12:30|Budget review|alarm",
                                      "2026-03-12 15:00|Zahnarzt Müller|alarm"}));
  EXPECT_EQ(sync().out, "");
}

}  // namespace
}  // namespace kesto::ical
