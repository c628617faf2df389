// kesto-ical as a binary: both PC file kinds, the round trip, exit codes,
// standard input and output, and the target file after a failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using namespace std::string_literals;

using kesto::testing::file_exists;
using kesto::testing::read_file;
using kesto::testing::write_file;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class KestoIcal : public ::testing::Test {
 protected:
  // Runs kesto-ical in the test's directory with args (shell words) and the
  // environment given; stdin_file is fed to its standard input.
  Outcome run(const std::string& args, const std::string& stdin_file = "/dev/null",
              const std::string& env = "SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C") {
    const std::string command = "cd '" + dir_.path() + "' && " + env + " '" + binary_ + "' " +
                                args + " <'" + stdin_file + "' >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(dir_.path() + "/stdout.txt");
    r.err = read_file(dir_.path() + "/stderr.txt");
    std::remove((dir_.path() + "/stdout.txt").c_str());
    std::remove((dir_.path() + "/stderr.txt").c_str());
    return r;
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  kesto::testing::TempDir dir_;
  std::string binary_ = KESTO_ICAL_BINARY;  // the program that run starts
};

// A text diary under the C locale's settings (day first, "-"), with code
// page 437 letters and every kind of alarm mark.
const std::string kDiary =
    "01-01-00 Mon\r\n"
    "  00:00 New century\r\n"
    "12-03-87 Thu\r\n"
    "  09:00 Staff meeting\r\n"
    "  12:30 Budget review(A)\r\n"
    "  15:00 Zahnarzt M\x81ller, Stra\xE1"
    "e 5(A)15\r\n"
    "13-03-87 Fri\r\n"
    "  08:00 Caf\x82 \x9C"
    "3(A)01\r\n"
    "  10:30 Call the bank(A)59\r\n"
    "31-12-99 Fri\r\n"
    "  23:30 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";

// A Sidekick file: 31-byte records in date order, one at 14:30 with alarm 11.
std::string sidekick_record(int year, int month, int day, int slot, const std::string& text) {
  std::string r(31, '\0');
  r[0] = static_cast<char>(year);
  r[1] = static_cast<char>(month);
  r[2] = static_cast<char>(day);
  r[3] = static_cast<char>(slot);
  r[4] = static_cast<char>(text.size());
  r.replace(5, text.size(), text);
  return r;
}

const std::string kSidekick = sidekick_record(88, 3, 3, 1,
                                              "Fr\x81hst\x81"
                                              "ck") +
                              sidekick_record(88, 3, 3, 14, "Meeting(A)10") +
                              sidekick_record(88, 3, 4, 26, "Late(A)") +
                              sidekick_record(99, 12, 31, 2, "\xE1\x9C\x82\x84");

// Two-digit number.
std::string two(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// Every alarm value 0..60 with the letters a, e, sz and the pound sign of
// code page 437: a text diary of 61 entries on three days (in the C
// locale's form) and a Sidekick file of 61 records.
std::string every_alarm_diary() {
  std::string d;
  for (int alarm = 0; alarm <= 60; ++alarm) {
    if (alarm % 24 == 0)
      d += two(1 + alarm / 24) + "-03-87 " + "SunMonTue"s.substr(alarm / 24 * 3, 3) + "\r\n";
    const int slot = alarm % 24;
    d += "  " + two(slot / 2) + ":" + (slot % 2 != 0 ? "30" : "00") + " \x84\x82\xE1\x9C alarm " +
         std::to_string(alarm);
    if (alarm == 1) d += "(A)";
    if (alarm > 1) d += "(A)" + two(alarm - 1);
    d += "\r\n";
  }
  return d;
}

std::string every_alarm_sidekick() {
  std::string f;
  for (int alarm = 0; alarm <= 60; ++alarm) {
    std::string text = "\x84\x82\xE1\x9C " + std::to_string(alarm);
    if (alarm == 1) text += "(A)";
    if (alarm > 1) text += "(A)" + two(alarm - 1);
    f += sidekick_record(87, 3, 2 + alarm / 26, 1 + alarm % 26, text);
  }
  return f;
}

TEST_F(KestoIcal, ExportImportExportIsByteForByteTheSameForBothKinds) {
  const struct {
    const char* name;
    std::string bytes;
    const char* flag;
    std::size_t entries;
  } kinds[] = {{"diary.txt", kDiary, "", 7},
               {"diary.dat", kSidekick, " --sidekick", 4},
               {"alarms.txt", every_alarm_diary(), "", 61},
               {"alarms.dat", every_alarm_sidekick(), " --sidekick", 61}};
  for (const auto& k : kinds) {
    write_file(path(k.name), k.bytes);
    const Outcome first = run(std::string("export ") + k.name + k.flag + " -o first.ics");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find(std::to_string(k.entries) + " entries exported"), std::string::npos)
        << first.err;
    const Outcome in = run(std::string("import first.ics -o back") + k.flag);
    ASSERT_EQ(in.status, 0) << in.err;
    const Outcome second = run(std::string("export back") + k.flag + " -o second.ics");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(path("second.ics")), read_file(path("first.ics"))) << k.name;
    // The PC file itself comes back as it was.
    EXPECT_EQ(read_file(path("back")), k.bytes) << k.name;
    // And the same entries give the same calendar on standard output.
    const Outcome again = run(std::string("export ") + k.name + k.flag);
    EXPECT_EQ(again.out, read_file(path("first.ics")));
    std::remove(path("back").c_str());
  }
}

TEST_F(KestoIcal, ImportingTheSameCalendarTwiceAddsNothing) {
  write_file(path("diary.txt"), kDiary);
  ASSERT_EQ(run("export diary.txt -o cal.ics").status, 0);
  write_file(path("target.txt"), "12-03-87 Thu\r\n  09:00 STAFF MEETING\r\n  10:00 Own entry\r\n");
  const Outcome once = run("import cal.ics -o target.txt");
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_NE(once.err.find("7 events read, 7 entries from them; 6 new in target.txt"),
            std::string::npos)
      << once.err;
  const std::string after_once = read_file(path("target.txt"));
  EXPECT_NE(after_once.find("  09:00 STAFF MEETING\r\n  10:00 Own entry\r\n"), std::string::npos);
  const Outcome twice = run("import cal.ics -o target.txt");
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_NE(twice.err.find("0 new"), std::string::npos) << twice.err;
  EXPECT_EQ(read_file(path("target.txt")), after_once);
  // Nothing new is not written: the backups stay as they were, the first
  // import's backup the file before it.
  EXPECT_EQ(read_file(path("target.txt.~1~")),
            "12-03-87 Thu\r\n  09:00 STAFF MEETING\r\n  10:00 Own entry\r\n");
  EXPECT_FALSE(file_exists(path("target.txt.~2~")));
  // A Sidekick file keeps 26 characters of a text; the longer text of the
  // calendar contains them, so a second import writes the same records.
  write_file(path("long.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
             "DTSTAMP:20200101T000000Z\r\nDTSTART:19870312T100000\r\n"
             "SUMMARY:Meeting with the whole team about the budget\r\nEND:VEVENT\r\n"
             "END:VCALENDAR\r\n");
  ASSERT_EQ(run("import long.ics --sidekick -o target.dat").status, 1) << "the text is cut";
  const std::string records = read_file(path("target.dat"));
  EXPECT_EQ(records.size(), 31u);
  EXPECT_EQ(run("import long.ics --sidekick -o target.dat").status, 1);
  EXPECT_EQ(read_file(path("target.dat")), records);
}

TEST_F(KestoIcal, ReadsAndWritesStandardInputAndOutput) {
  write_file(path("diary.txt"), kDiary);
  const Outcome from_stdin = run("export -", path("diary.txt"));
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  const Outcome from_file = run("export diary.txt -o -");
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(from_stdin.out.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  write_file(path("cal.ics"), from_file.out);
  const Outcome to_stdout = run("import - -o -", path("cal.ics"));
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, kDiary);
  const Outcome sidekick = run("import cal.ics --sidekick -o -");
  EXPECT_EQ(sidekick.status, 1) << "entries before 8:00 do not fit a Sidekick file";
  EXPECT_NE(sidekick.err.find("Entry outside Sidekick's range"), std::string::npos) << sidekick.err;
  EXPECT_EQ(sidekick.out.size() % 31, 0u);
  EXPECT_EQ(sidekick.out.size(), 31u * 5);  // 7 entries, 2 outside 8:00-20:30
  // Nothing of the scratch files stays behind.
  EXPECT_EQ(kesto::testing::directory_names(dir_.path()),
            (std::vector<std::string>{"cal.ics", "diary.txt"}));
}

TEST_F(KestoIcal, ExitsWithOneWhenEventsWereReported) {
  write_file(path("cal.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
             "BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20200312T090000\r\n"
             "SUMMARY:Modern times\r\nEND:VEVENT\r\n"
             "BEGIN:VEVENT\r\nUID:2\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19870312T091500\r\n"
             "SUMMARY:Price 5 \xE2\x82\xAC\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const Outcome r = run("import cal.ics -o out.txt");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("\"Modern times\": dated 2020-03-12, outside the diary's years 1900-1999"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\"Price 5 €\": 1 character(s) that code page 437 lacks were replaced"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 event moved to the half hour that holds it"), std::string::npos);
  EXPECT_EQ(read_file(path("out.txt")), "12-03-87 Thu\r\n  09:00 Price 5 ?\r\n");
  // A move alone is counted, not reported.
  write_file(path("moved.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
             "BEGIN:VEVENT\r\nUID:2\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19870312T091500\r\n"
             "SUMMARY:Moved\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(run("import moved.ics -o moved.txt").status, 0);
}

TEST_F(KestoIcal, BadInputGetsAClearMessageAndLeavesTheTargetAsItWas) {
  const std::string target = "12-03-87 Thu\r\n  09:00 Keep me\r\n";
  const std::string good =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
      "DTSTAMP:20200101T000000Z\r\nDTSTART:19870312T100000\r\nSUMMARY:New\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"letter.ics", "Dear diary,\r\n", "not an iCalendar file"},
      {"cut.ics", good.substr(0, good.size() - 20), "the calendar is cut short"},
      {"nostart.ics",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
       "DTSTAMP:20200101T000000Z\r\nSUMMARY:Floating free\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       "event \"Floating free\" has no DTSTART"},
      {"huge.ics", "BEGIN:VCALENDAR\r\n" + std::string(10u << 20, 'x'),
       "the calendar has more than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    write_file(path("target.txt"), target);
    write_file(path(c.name), c.bytes);
    const Outcome r = run(std::string("import ") + c.name + " -o target.txt");
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(r.err.find(std::string(c.name) + ": " + c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written to target.txt"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("target.txt")), target) << c.name;
    std::remove(path(c.name).c_str());
  }
  // Nothing beside the target either.
  EXPECT_EQ(kesto::testing::directory_names(dir_.path()), std::vector<std::string>{"target.txt"});
  // The same calendar, whole, goes in.
  write_file(path("good.ics"), good);
  EXPECT_EQ(run("import good.ics -o target.txt").status, 0);
  EXPECT_EQ(read_file(path("target.txt")), "12-03-87 Thu\r\n  09:00 Keep me\r\n  10:00 New\r\n");
}

// Calendars that a careless or hostile program writes: each import ends
// within a CPU-time limit (and, outside the sanitizer build, an address
// space limit), with the exit status of its reports, every line on the
// standard error output its own (never libical's), and the sound events
// in the PC file.
TEST_F(KestoIcal, HostileAndFaultyCalendarsEndWithTheirReportsAndExitStatus) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n";
  const std::string tail = "END:VCALENDAR\r\n";
  auto event = [](const std::string& body) {
    return "BEGIN:VEVENT\r\nUID:" + std::to_string(body.size()) +
           "\r\nDTSTAMP:20200101T000000Z\r\n" + body + "END:VEVENT\r\n";
  };
  auto zone = [](const std::string& rule, int observances) {
    std::string z = "BEGIN:VTIMEZONE\r\nTZID:Evil\r\n";
    for (int i = 0; i < observances; ++i) {
      z += "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:" + rule +
           "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n";
    }
    return z + "END:VTIMEZONE\r\n";
  };
  const std::string sound = event("DTSTART:19880115T090000\r\nSUMMARY:Sound\r\n");
  const struct {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> reports;
    std::string diary;
  } cases[] = {
      {"zone_secondly.ics",
       head + zone("FREQ=SECONDLY", 1) +
           event("DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:x\r\n") + tail,
       1,
       {"\"x\": the calendar's time zone \"Evil\" was not used: its observances' rules take "
        "more than 20000 steps to expand up to 2035; its times were taken as local time"},
       "01-01-90 Mon\r\n  09:00 x\r\n"},
      {"zone_daily.ics",
       head + zone("FREQ=DAILY", 500) +
           event("DTSTART;TZID=Evil:19900101T090000\r\nSUMMARY:Zoned\r\n") + sound + tail,
       1,
       {"\"Zoned\": the calendar's time zone \"Evil\" was not used"},
       "15-01-88 Fri\r\n  09:00 Sound\r\n01-01-90 Mon\r\n  09:00 Zoned\r\n"},
      {"never.ics",
       head +
           event("DTSTART:19900101T090000\r\nRRULE:FREQ=MONTHLY;BYMONTH=4,6,9,11;BYMONTHDAY=31\r\n"
                 "SUMMARY:Never\r\n") +
           tail,
       1,
       {"\"Never\": its RRULE gives no occurrence; only DTSTART was taken"},
       "01-01-90 Mon\r\n  09:00 Never\r\n"},
      {"every_second_never.ics",
       head +
           event("DTSTART:19900101T090000\r\nRRULE:FREQ=SECONDLY;BYMONTH=4;BYMONTHDAY=31\r\n"
                 "SUMMARY:Tick\r\n") +
           tail,
       1,
       {"\"Tick\": its RRULE takes more than 200000 steps to expand"},
       "01-01-90 Mon\r\n  09:00 Tick\r\n"},
      {"until.ics",
       head +
           event("DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;UNTIL=19891231T000000Z\r\n"
                 "SUMMARY:Until\r\n") +
           tail,
       1,
       {"\"Until\": its RRULE ends (UNTIL 1989-12-31) before its DTSTART"},
       "01-01-90 Mon\r\n  09:00 Until\r\n"},
      {"two_rules.ics",
       head +
           event("DTSTART:19900101T090000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                 "RRULE:FREQ=WEEKLY;COUNT=2\r\nSUMMARY:Two\r\n") +
           tail,
       0,
       {},
       "01-01-90 Mon\r\n  09:00 Two\r\n02-01-90 Tue\r\n  09:00 Two\r\n08-01-90 Mon\r\n"
       "  09:00 Two\r\n"},
      {"stray_end.ics",
       head + "END:VEVENT\r\n" + sound + tail,
       1,
       {"line 4: END:VEVENT closes no open component; the line was ignored"},
       "15-01-88 Fri\r\n  09:00 Sound\r\n"},
      {"calcurse.ics",
       "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//calcurse//NONSGML v4.7.1//EN\nBEGIN:VEVENT\n"
       "DTSTART:19880115T090000\nSUMMARY:Staff meeting\nBEGIN:VALARM\nTRIGGER:-P300S\n"
       "ACTION:DISPLAY\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n",
       0,
       {},
       "15-01-88 Fri\r\n  09:00 Staff meeting(A)05\r\n"},
  };
#if defined(__SANITIZE_ADDRESS__)
  const std::string limits = "ulimit -t 20; ";  // the sanitizer reserves its shadow memory
#else
  const std::string limits = "ulimit -t 20; ulimit -v 1048576; ";
#endif
  for (const auto& c : cases) {
    write_file(path(c.name), c.text);
    const Outcome r = run(std::string("import ") + c.name + " -o diary.txt", "/dev/null",
                          limits + "SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    for (const std::string& report : c.reports) {
      EXPECT_NE(r.err.find("kesto-ical: " + report), std::string::npos) << c.name << ": " << r.err;
    }
    std::size_t at = 0;
    for (std::size_t end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
      EXPECT_EQ(r.err.compare(at, 12, "kesto-ical: "), 0) << c.name << ": " << r.err;
    }
    EXPECT_EQ(read_file(path("diary.txt")), c.diary) << c.name;
    std::remove(path("diary.txt").c_str());
  }
}

// The files that kesto-ical writes (-o of export and import) are replaced
// through the house's one replacement: a symbolic link keeps naming the
// file it names, which gets the new contents with its mode kept; under a
// file-size limit the write fails with exit 2, the old file stays and
// nothing is left beside it.
TEST_F(KestoIcal, ReplacesItsOutputThroughLinksAndUnderAFileSizeLimit) {
  write_file(path("diary.txt"), kDiary);
  std::filesystem::create_directories(path("real"));
  std::filesystem::create_directories(path("links"));
  write_file(path("real/cal.ics"), "old\r\n");
  write_file(path("real/D.TXT"), "12-03-87 Thu\r\n  07:00 Mine\r\n");
  std::filesystem::permissions(path("real/cal.ics"), std::filesystem::perms(0640));
  std::filesystem::create_symlink("../real/cal.ics", path("links/cal.ics"));
  std::filesystem::create_symlink("../real/D.TXT", path("links/D.TXT"));
  ASSERT_EQ(run("export diary.txt -o links/cal.ics").status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("links/cal.ics")));
  EXPECT_EQ(read_file(path("real/cal.ics")), run("export diary.txt").out);
  EXPECT_EQ(std::filesystem::status(path("real/cal.ics")).permissions(),
            std::filesystem::perms(0640));
  const Outcome in = run("import real/cal.ics -o links/D.TXT");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_TRUE(std::filesystem::is_symlink(path("links/D.TXT")));
  EXPECT_NE(read_file(path("real/D.TXT")).find("12-03-87 Thu\r\n  07:00 Mine\r\n  09:00 Staff"),
            std::string::npos);

  // ulimit -f 0 for kesto-ical alone; its messages go through a pipe, which
  // the limit does not reach.
  const std::string before = read_file(path("real/D.TXT"));
  write_file(path("new.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
             "DTSTART:19870312T100000\r\nSUMMARY:New\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // The limit is a full disk, and said so: not DOS error 8's "Insufficient
  // memory", which the server shows.
  write_file(path("real/S.DAT"), "");
  // A calendar of many pieces, which the limit stops in the middle.
  std::string big;
  const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  for (int day = 0; day < 10; ++day) {
    char line[64];
    std::snprintf(line, sizeof line, "%02d-03-87 %s\r\n", 12 + day, weekdays[day % 7]);
    big += line;
    for (int half = 0; half < 48; ++half) {
      std::snprintf(line, sizeof line, "  %02d:%02d Entry number %d of a long day\r\n", half / 2,
                    half % 2 * 30, half);
      big += line;
    }
  }
  write_file(path("big.txt"), big);
  const struct {
    const char* args;
    const char* file;
  } limited[] = {{"export diary.txt -o links/cal.ics", "links/cal.ics"},
                 {"export big.txt -o links/cal.ics", "links/cal.ics"},
                 {"import new.ics -o links/D.TXT", "links/D.TXT"},
                 {"import new.ics -o real/S.DAT --sidekick", "real/S.DAT"}};
  for (const auto& c : limited) {
    const std::string command =
        "cd '" + dir_.path() +
        "' && { (ulimit -f 0; exec env SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C '" + KESTO_ICAL_BINARY +
        "' " + c.args + ") 2>&1; echo \"status $?\"; } | cat >limited.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string said = read_file(path("limited.txt"));
    EXPECT_NE(said.find("status 2\n"), std::string::npos) << c.args << ": " << said;
    EXPECT_NE(said.find(std::string("kesto-ical: ") + c.file +
                        ": cannot be written: the disk is full (or the file-size limit is "
                        "reached)\n"),
              std::string::npos)
        << c.args << ": " << said;
    EXPECT_EQ(said.find("Insufficient memory"), std::string::npos) << c.args << ": " << said;
    std::remove(path("limited.txt").c_str());
  }
  EXPECT_EQ(read_file(path("real/S.DAT")), "");
  EXPECT_EQ(read_file(path("real/D.TXT")), before);
  EXPECT_EQ(read_file(path("real/cal.ics")), run("export diary.txt").out);
  for (const char* dir : {"", "real", "links"}) {
    for (const std::string& name : kesto::testing::directory_names(path(dir))) {
      EXPECT_EQ(name.find(".kesto-"), std::string::npos) << dir << "/" << name;
    }
  }
}

TEST_F(KestoIcal, APcFileWithErrorsIsNeitherExportedNorMergedInto) {
  const std::string bad = "12-03-87 Thu\r\n  09:00 Fine\r\n  09:00 Same time again\r\n";
  write_file(path("bad.txt"), bad);
  const Outcome r = run("export bad.txt -o out.ics");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("  09:00 Same time again\n*** ERROR ***  Invalid Time"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("bad.txt: 1 error(s) in the PC file; nothing converted"), std::string::npos);
  EXPECT_FALSE(file_exists(path("out.ics")));
  write_file(path("cal.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
             "DTSTAMP:20200101T000000Z\r\nDTSTART:19870312T100000\r\nSUMMARY:New\r\nEND:VEVENT\r\n"
             "END:VCALENDAR\r\n");
  EXPECT_EQ(run("import cal.ics -o bad.txt").status, 2);
  EXPECT_EQ(read_file(path("bad.txt")), bad);
  // A warning of the PC file (a text cut to 64 bytes) is a report: exit 1.
  write_file(path("long.txt"), "12-03-87 Thu\r\n  09:00 " + std::string(70, 'y') + "\r\n");
  const Outcome cut = run("export long.txt -o long.ics");
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_NE(cut.err.find("*** WARNING ***  Text truncated"), std::string::npos) << cut.err;
  EXPECT_TRUE(file_exists(path("long.ics")));
}

TEST_F(KestoIcal, ReadsTheDateOrderOfTheLocale) {
  write_file(path("cal.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:1\r\n"
             "DTSTAMP:20200101T000000Z\r\nDTSTART:19870312T100000\r\nSUMMARY:New\r\nEND:VEVENT\r\n"
             "END:VCALENDAR\r\n");
  const Outcome c = run("import cal.ics -o -");
  EXPECT_EQ(c.out, "12-03-87 Thu\r\n  10:00 New\r\n");
  const Outcome us = run("import cal.ics -o -", "/dev/null", "LC_ALL=en_US.UTF-8");
  if (us.out.rfind("12-03", 0) == 0) {
    GTEST_SKIP() << "no en_US.UTF-8 locale on this machine";
  }
  EXPECT_EQ(us.out, "03/12/87 Thu\r\n  10:00 New\r\n");
}

TEST_F(KestoIcal, BadUsageAndUnreadableInputExitWithTwo) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"", "a command is required: export, import and sync"},
      {"frobnicate x", "unknown command \"frobnicate\"; the commands are export, import and sync"},
      {"-- frobnicate", "unknown command \"frobnicate\"; the commands are export, import and sync"},
      {"--", "kesto-ical: a command is required: export, import and sync"},
      {"-- import cal.ics", "kesto-ical: --output is required"},
      {"--sidekick export diary.txt",
       "kesto-ical: unknown option \"--sidekick\" before the command"},
      {"export", "kesto-ical: PCFILE is required\nRun 'kesto-ical --help'"},
      {"export diary.txt --shift-years 30", "only a multiple of 28"},
      {"import cal.ics -o x.txt --shift-years 224", "no year of the diary"},
      {"sync diary.txt", "VDIR is required"},
      {"sync diary.txt nowhere", "nowhere: No such file or directory; nothing synced"},
      {"import cal.ics", "--output is required"},
      {"export missing.txt", "missing.txt: no such file"},
      {"import missing.ics -o x.txt", "missing.ics: cannot be opened"},
      {"export diary.txt --tz Nowhere/Atlantis", "unknown time zone \"Nowhere/Atlantis\""},
      {"export diary.txt --frobnicate", "frobnicate"},
  };
  write_file(path("diary.txt"), kDiary);
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  const Outcome stamp = run("export diary.txt", "/dev/null", "SOURCE_DATE_EPOCH=yesterday");
  EXPECT_EQ(stamp.status, 2);
  EXPECT_NE(stamp.err.find("SOURCE_DATE_EPOCH is not a number of seconds"), std::string::npos);
  EXPECT_FALSE(file_exists(path("x.txt")));
}

TEST_F(KestoIcal, HelpTellsTheCommandsAndTheExitStatus) {
  const Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"kesto-ical export PCFILE [--sidekick] [-o OUT.ics] [--tz ZONE]",
                           "kesto-ical import IN.ics -o PCFILE [--sidekick] [--tz ZONE]",
                           "Exit status: 0", "SOURCE_DATE_EPOCH"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
  const Outcome sub = run("import --help");
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("--sidekick"), std::string::npos);
  EXPECT_NE(sub.out.find("--tz"), std::string::npos);
  const Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kesto-ical " KESTO_VERSION_TEXT "\n");
}

TEST_F(KestoIcal, ExportsWithAZoneAndImportsIntoIt) {
  write_file(path("diary.txt"), kDiary);
  const Outcome zoned = run("export diary.txt --tz Europe/Berlin -o zoned.ics");
  ASSERT_EQ(zoned.status, 0) << zoned.err;
  const std::string text = read_file(path("zoned.ics"));
  EXPECT_NE(text.find("BEGIN:VTIMEZONE"), std::string::npos);
  EXPECT_NE(text.find("DTSTART;TZID="), std::string::npos);
  // Read back in the same zone, the times are the diary's; in New York
  // they are six hours earlier (both in winter time in March 1987).
  EXPECT_EQ(run("import zoned.ics --tz Europe/Berlin -o -").out, kDiary);
  const Outcome ny = run("import zoned.ics --tz America/New_York -o -");
  EXPECT_NE(ny.out.find("12-03-87 Thu\r\n  03:00 Staff meeting\r\n"), std::string::npos) << ny.out;
}

TEST_F(KestoIcal, TheExamplesOfBothKindsGiveTheSameCalendar) {
  const Outcome text = run("export '" KESTO_EXAMPLES_DIR "/DIARY.TXT'");
  const Outcome sidekick = run("export --sidekick '" KESTO_EXAMPLES_DIR "/DIARY.DAT'");
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(sidekick.status, 0) << sidekick.err;
  EXPECT_EQ(text.out, sidekick.out);
  EXPECT_NE(text.err.find("5 entries exported"), std::string::npos) << text.err;
  EXPECT_NE(text.out.find("SUMMARY:Café with Jörg\r\n"), std::string::npos);
  EXPECT_NE(text.out.find("TRIGGER:-PT15M\r\n"), std::string::npos);
}

// Import, sync and an export with --tz alone need the calendar module, and
// only they load libical (the loader's list of the files it opens, with
// LD_DEBUG=files, is the proof): a kesto-ical copied away from its module
// exports in floating time and tells its version and help, and the others
// say why they cannot run, with exit 2 and the PC file as it was; so does
// a module that is not one. A sync with nothing to do is the exception: it
// is answered without the module; one with a change needs it all the same.
TEST_F(KestoIcal, OnlyImportSyncAndZonesNeedTheCalendarModule) {
  write_file(path("diary.txt"), kDiary);
  const std::string floating = run("export diary.txt").out;
  ASSERT_NE(floating.find("SUMMARY:Staff meeting"), std::string::npos);
  write_file(path("cal.ics"), floating);
  const std::string loaded = "SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C LD_DEBUG=files";
  EXPECT_EQ(run("export diary.txt", "/dev/null", loaded).err.find("libical"), std::string::npos);
  EXPECT_NE(run("import cal.ics -o -", "/dev/null", loaded).err.find("libical"), std::string::npos);
  // A pair synced once, with the module; the sync after it needs none.
  const std::string state =
      "SOURCE_DATE_EPOCH=0 TZ=UTC LC_ALL=C XDG_STATE_HOME='" + path("state") + "'";
  write_file(path("synced.txt"), kDiary);
  std::filesystem::create_directories(path("synced"));
  ASSERT_EQ(run("sync synced.txt synced", "/dev/null", state).status, 0);
  const Outcome again = run("sync synced.txt synced", "/dev/null", state + " LD_DEBUG=files");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("libical"), std::string::npos);
  EXPECT_NE(again.err.find("synced.txt and synced are in step; nothing to change"),
            std::string::npos)
      << again.err;
  const std::string synced_diary = read_file(path("synced.txt"));

  std::filesystem::create_directories(path("bin"));
  std::filesystem::copy_file(KESTO_ICAL_BINARY, path("bin/kesto-ical"));
  binary_ = path("bin/kesto-ical");
  EXPECT_EQ(run("export diary.txt").out, floating);
  EXPECT_EQ(run("--version").status, 0);
  EXPECT_EQ(run("--help").status, 0);
  std::filesystem::create_directories(path("vdir"));
  const struct {
    const char* what;
    const char* module;  // the file beside the copy; nullptr for none
    const char* why;
  } cases[] = {
      {"no module", nullptr, "kesto-ical-calendar.so: cannot open shared object file"},
      {"not a module", "not an ELF file\n", "/bin/kesto-ical-calendar.so: "},
  };
  for (const auto& c : cases) {
    if (c.module) write_file(path("bin/kesto-ical-calendar.so"), c.module);
    for (const char* args :
         {"import cal.ics -o diary.txt", "sync diary.txt vdir", "export diary.txt --tz UTC"}) {
      const Outcome r = run(args);
      EXPECT_EQ(r.status, 2) << c.what << ", " << args;
      EXPECT_EQ(r.out, "") << c.what << ", " << args;
      EXPECT_EQ(r.err.rfind("kesto-ical: the calendar module cannot be loaded: ", 0), 0u)
          << c.what << ", " << args << ": " << r.err;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << c.what << ", " << args << ": " << r.err;
    }
    EXPECT_EQ(read_file(path("diary.txt")), kDiary) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(path("vdir"))) << c.what;

    // Without a module, the pair in step is told so, and nothing changes;
    // an entry new in the PC file needs the module, and is told it cannot be.
    const std::vector<std::string> items = kesto::testing::directory_names(path("synced"));
    Outcome r = run("sync synced.txt synced", "/dev/null", state);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "kesto-ical: synced.txt and synced are in step; nothing to change\n")
        << c.what;
    write_file(path("synced.txt"), synced_diary + "02-01-00 Tue\r\n  10:00 New\r\n");
    r = run("sync synced.txt synced", "/dev/null", state);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err.rfind("kesto-ical: the calendar module cannot be loaded: ", 0), 0u)
        << c.what << ": " << r.err;
    EXPECT_EQ(kesto::testing::directory_names(path("synced")), items) << c.what;
    write_file(path("synced.txt"), synced_diary);
  }
}

}  // namespace
}  // namespace kesto::ical
