// tallymate diary export and diary import: the handheld's store to and from
// iCalendar. The same entries give kesto-ical's calendar byte for byte, a
// second import adds nothing, and a calendar imported into the handheld and
// sent to the PC with TRANSMIT gives the PC file that kesto-ical writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

// A calendar as another program writes it: UTC and zoned times, an event off
// the half hour, two in one half hour, an all-day event, a weekly one, an
// alarm, and an event of this century.
const std::string kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//elsewhere//EN\r\n"
    "BEGIN:VEVENT\r\nUID:a\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19880115T083000Z\r\n"
    "SUMMARY:Staff meeting\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\n"
    "TRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:b\r\nDTSTAMP:20200101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:19880115T121000\r\nSUMMARY:Lunch with Jörg\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:c\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19880115T122000\r\n"
    "SUMMARY:Call Anne\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:d\r\nDTSTAMP:20200101T000000Z\r\nDTSTART;VALUE=DATE:19880118\r\n"
    "SUMMARY:Holiday\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:e\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19880119T100000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=3\r\nSUMMARY:Café\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:f\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20240101T100000\r\n"
    "SUMMARY:Modern\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

class TallymateCalendar : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("tallymate-ical");
    pc_ = root_ + "/pc";
    diary_ = root_ + "/diary";
    std::filesystem::create_directory(pc_);
    env_ = clean_environment(root_);
    env_["TZ"] = "Europe/Berlin";
    env_["SOURCE_DATE_EPOCH"] = "0";
    write_file(root_ + "/in.ics", kCalendar);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CommandResult tm(std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }
  CommandResult ical(const std::vector<std::string>& args) {
    return run_program(KESTO_ICAL_BINARY, args, env_, "", root_);
  }

  std::string root_, pc_, diary_;
  std::map<std::string, std::string> env_;
};

TEST_F(TallymateCalendar, ImportsACalendarIntoTheDiaryAndASecondImportAddsNothing) {
  const CommandResult first = tm({"diary", "import", root_ + "/in.ics"});
  EXPECT_EQ(first.status, 1) << "the modern event is reported: " << first.err;
  EXPECT_NE(first.err.find("\"Modern\": dated 2024-01-01, outside the diary's years 1900-1999"),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.out.find("6 events read, 6 new"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("2 events moved to the half hour that holds them"), std::string::npos);
  const CommandResult list = tm({"diary"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "1  Fri 15-01-1988  09:30  Staff meeting  [alarm 15 min early]\n"
            "2  Fri 15-01-1988  12:00  Lunch with Jörg+Call Anne\n"
            "3  Mon 18-01-1988  00:00  Holiday\n"
            "4  Tue 19-01-1988  10:00  Café\n"
            "5  Tue 26-01-1988  10:00  Café\n"
            "6  Tue 02-02-1988  10:00  Café\n");
  const std::string store = read_file(diary_);
  const CommandResult second = tm({"--json", "diary", "import", root_ + "/in.ics"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("\"new\": 0, \"combined\": 0"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("{\"event\": \"Modern\", \"reason\": "), std::string::npos);
  EXPECT_EQ(read_file(diary_), store);
}

TEST_F(TallymateCalendar, ExportsTheDiaryAsKestoIcalDoesAndTheHandheldAndPcAgree) {
  ASSERT_EQ(tm({"diary", "import", root_ + "/in.ics"}).status, 1);
  // The handheld's diary goes to the PC with TRANSMIT; kesto-ical writes the
  // same calendar into a PC file of its own.
  const CommandResult transmit = tm({"--spawn", "--pc-dir", pc_, "transmit", "FROM_HH.TXT"});
  ASSERT_EQ(transmit.status, 0) << transmit.err;
  ASSERT_EQ(ical({"import", root_ + "/in.ics", "-o", pc_ + "/FROM_ICS.TXT"}).status, 1);
  EXPECT_EQ(read_file(pc_ + "/FROM_HH.TXT"), read_file(pc_ + "/FROM_ICS.TXT"));
  // Both export the same calendar.
  const CommandResult exported = tm({"diary", "export", root_ + "/hh.ics"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const CommandResult from_pc = ical({"export", pc_ + "/FROM_ICS.TXT"});
  ASSERT_EQ(from_pc.status, 0) << from_pc.err;
  EXPECT_EQ(read_file(root_ + "/hh.ics"), from_pc.out);
  EXPECT_EQ(tm({"diary", "export", "-"}).out, from_pc.out);
}

TEST_F(TallymateCalendar, ABadCalendarLeavesTheDiaryAsItWas) {
  ASSERT_EQ(tm({"diary", "import", root_ + "/in.ics"}).status, 1);
  const std::string store = read_file(diary_);
  write_file(root_ + "/cut.ics", kCalendar.substr(0, kCalendar.size() / 2));
  write_file(root_ + "/letter.ics", "Dear diary,\r\n");
  for (const char* name : {"cut.ics", "letter.ics", "missing.ics"}) {
    const CommandResult r = tm({"diary", "import", root_ + "/" + name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_EQ(read_file(diary_), store) << name;
  }
  EXPECT_EQ(tm({"diary", "export", root_ + "/x.ics", "--tz", "Nowhere/Atlantis"}).status, 2);
  EXPECT_FALSE(file_exists(root_ + "/x.ics"));
}

// The full path of a program on PATH, or "".
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// calcurse writes its alarms as TRIGGER:-P300S, with LF line ends and no
// UID or DTSTAMP: its own export comes into the diary with its alarms.
TEST_F(TallymateCalendar, ImportsCalcursesOwnExportWithItsAlarms) {
  const std::string calcurse = program_on_path("calcurse");
  if (calcurse.empty()) GTEST_SKIP() << "calcurse is not installed";
  const std::string data = root_ + "/calcurse";
  std::filesystem::create_directories(data);
  // Two appointments, the first with calcurse's alarm ("!").
  write_file(data + "/apts",
             "01/15/1988 @ 09:00 -> 01/15/1988 @ 10:00!Staff meeting\n"
             "01/16/1988 @ 14:30 -> 01/16/1988 @ 15:00|Dentist\n");
  const CommandResult exported =
      run_program(calcurse, {"-D", data, "--export=ical"}, env_, "", root_);
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_NE(exported.out.find("TRIGGER:-P300S\n"), std::string::npos) << exported.out;
  write_file(root_ + "/calcurse.ics", exported.out);
  const CommandResult imported = tm({"diary", "import", root_ + "/calcurse.ics"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(tm({"diary"}).out,
            "1  Fri 15-01-1988  09:00  Staff meeting  [alarm 5 min early]\n"
            "2  Sat 16-01-1988  14:30  Dentist\n");
}

// A text's spaces at its end, which a text diary keeps, survive export and
// import: export, import, export gives the same calendar, from the
// handheld's diary and from a PC file alike.
TEST_F(TallymateCalendar, TrailingSpacesSurviveExportAndImport) {
  ASSERT_EQ(tm({"diary", "add", "15-01-1988", "09:00", "report plan budget review "}).status, 0);
  ASSERT_EQ(tm({"diary", "export", root_ + "/first.ics"}).status, 0);
  const std::string first = read_file(root_ + "/first.ics");
  ASSERT_NE(first.find("SUMMARY:report plan budget review \r\n"), std::string::npos) << first;
  ASSERT_EQ(run_program(TALLYMATE_BINARY,
                        {"--diary", root_ + "/other", "diary", "import", root_ + "/first.ics"},
                        env_, "", root_)
                .status,
            0);
  const CommandResult second = run_program(
      TALLYMATE_BINARY, {"--diary", root_ + "/other", "diary", "export", "-"}, env_, "", root_);
  EXPECT_EQ(second.out, first);
  ASSERT_EQ(ical({"import", root_ + "/first.ics", "-o", pc_ + "/D.TXT"}).status, 0);
  EXPECT_EQ(read_file(pc_ + "/D.TXT"), "15-01-88 Fri\r\n  09:00 report plan budget review \r\n");
  EXPECT_EQ(ical({"export", pc_ + "/D.TXT"}).out, first);
}

// A zone that would cost without bound ends the import of the handheld's
// diary at once too: its event is reported, the rest imported.
TEST_F(TallymateCalendar, AZoneThatCostsWithoutBoundIsReportedNotExpanded) {
  write_file(root_ + "/zone.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTIMEZONE\r\nTZID:Evil\r\n"
             "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:FREQ=SECONDLY\r\n"
             "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
             "BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20200101T000000Z\r\n"
             "DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // Under a CPU-time limit, so that an expansion without bound fails the
  // test instead of holding it.
  const CommandResult r = run_program("/bin/sh",
                                      {"-c", "ulimit -t 20; exec \"$0\" \"$@\"", TALLYMATE_BINARY,
                                       "--diary", diary_, "diary", "import", root_ + "/zone.ics"},
                                      env_, "", root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tallymate: \"x\": the calendar's time zone \"Evil\" was not used"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tm({"diary"}).out, "1  Mon 01-01-1990  09:00  x\n");
}

// diary export replaces its file through the house's one replacement: a
// symbolic link keeps naming its file, and under a file-size limit the
// export fails with exit 2 (not SIGXFSZ), the old file kept, nothing left.
TEST_F(TallymateCalendar, ExportReplacesThroughALinkAndLeavesNothingUnderAFileSizeLimit) {
  ASSERT_EQ(tm({"diary", "import", root_ + "/in.ics"}).status, 1);
  std::filesystem::create_directories(root_ + "/real");
  write_file(root_ + "/real/cal.ics", "old\r\n");
  std::filesystem::create_symlink("real/cal.ics", root_ + "/cal.ics");
  ASSERT_EQ(tm({"diary", "export", root_ + "/cal.ics"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/cal.ics"));
  const std::string exported = read_file(root_ + "/real/cal.ics");
  EXPECT_EQ(exported, tm({"diary", "export", "-"}).out);
  write_file(root_ + "/real/cal.ics", "old\r\n");
  const CommandResult limited =
      run_program("/bin/sh",
                  {"-c", "{ (ulimit -f 0; exec \"$0\" \"$@\") 2>&1; echo \"status $?\"; } | cat",
                   TALLYMATE_BINARY, "--diary", diary_, "diary", "export", root_ + "/cal.ics"},
                  env_, "", root_);
  EXPECT_NE(limited.out.find("tallymate: " + root_ + "/cal.ics: cannot be written"),
            std::string::npos)
      << limited.out;
  EXPECT_NE(limited.out.find("status 2\n"), std::string::npos) << limited.out;
  EXPECT_EQ(read_file(root_ + "/real/cal.ics"), "old\r\n");
  for (const std::string& dir : {root_, root_ + "/real"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".kesto-") == std::string::npos && name.find(".cal.ics.") != 0) << name;
    }
  }
}

// The calendar commands (export, import, sync) alone need tallymate's
// calendar module: a tallymate without it (copied away from the build) runs
// every other command, and its calendar commands say why they cannot run,
// with exit 2 and the diary as it was; so does a module that is not one.
TEST_F(TallymateCalendar, OnlyTheCalendarCommandsNeedTheCalendarModule) {
  const std::string bin = root_ + "/bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(TALLYMATE_BINARY, bin + "/tallymate");
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(bin + "/tallymate", args, env_, "", root_);
  };
  ASSERT_EQ(run({"diary", "add", "1988-01-15", "09:30", "Staff meeting"}).status, 0);
  const std::string diary = read_file(diary_);
  EXPECT_EQ(run({"diary"}).status, 0);
  EXPECT_EQ(run({"--version"}).status, 0);

  const struct {
    const char* what;
    const char* module;  // the file beside the copy; nullptr for none
    const char* why;
  } cases[] = {
      {"no module", nullptr, "tallymate-calendar.so: cannot open shared object file"},
      {"not a module", "not an ELF file\n", "/bin/tallymate-calendar.so: "},
  };
  for (const auto& c : cases) {
    if (c.module) write_file(bin + "/tallymate-calendar.so", c.module);
    const std::string said = "tallymate: the calendar commands cannot be loaded: ";
    const CommandResult exported = run({"diary", "export", "-"});
    EXPECT_EQ(exported.status, 2) << c.what;
    EXPECT_EQ(exported.out, "") << c.what;
    EXPECT_EQ(exported.err.rfind(said, 0), 0u) << c.what << ": " << exported.err;
    EXPECT_NE(exported.err.find(c.why), std::string::npos) << c.what << ": " << exported.err;
    const CommandResult imported = run({"--json", "diary", "import", root_ + "/in.ics"});
    EXPECT_EQ(imported.status, 2) << c.what;
    EXPECT_EQ(imported.out.rfind("{\"command\": \"diary import\", \"ok\": false, \"error\": "
                                 "\"the calendar commands cannot be loaded: ",
                                 0),
              0u)
        << c.what << ": " << imported.out;
    EXPECT_NE(imported.out.find(", \"exit\": 2}\n"), std::string::npos) << imported.out;
    const CommandResult synced = run({"diary", "sync", root_});
    EXPECT_EQ(synced.status, 2) << c.what;
    EXPECT_EQ(synced.err.rfind(said, 0), 0u) << c.what << ": " << synced.err;
    EXPECT_EQ(read_file(diary_), diary) << c.what;
  }
}

}  // namespace
}  // namespace kesto::testing
