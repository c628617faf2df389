// The sync of a diary with a vdir: the three-way rules on every pair of
// what each side did, the first sync, the guards, recurring items, the shift
// of years, items the diary cannot hold, entries that come back from a
// handheld that never saw the calendar's change, matching by UID.
#include "formats/ical/vdir_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "entry/entry_value.h"
#include "entry/sort.h"
#include "formats/ical/ical_fixture.h"
#include "formats/ical/sync_in_step.h"
#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using testing::block_of;
using testing::entry;

// A diary in memory that keeps every entry, or, like a Sidekick file, those
// from 8:00 to 20:59 only.
class MemoryDiary : public SyncDiary {
 public:
  bool held_form(const BlockBytes& given, BlockBytes& held, std::string&) override {
    BlockBytes out;
    for (const Entry& e : read_entries(given)) {
      if (sidekick_hours && (e.hour < 8 || e.hour > 20)) continue;
      const std::vector<std::uint8_t> r = record_of(e);
      out.insert(out.end(), r.begin(), r.end());
    }
    out.push_back(0);
    held = sorted_block(out);
    return true;
  }
  bool write(const BlockBytes& b, std::string&) override {
    block = b;
    ++writes;
    return true;
  }

  BlockBytes block{0};
  int writes = 0;
  bool sidekick_hours = false;
};

// "1998-03-12 09:00 Staff meeting" for each entry, and " [A16]" for an alarm.
std::vector<std::string> lines_of(const BlockBytes& block) {
  std::vector<std::string> lines;
  for (const Entry& e : read_entries(block)) {
    char when[64];  // room for five numbers of any int
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d ", 1900 + e.year, e.month + 1,
                  e.day + 1, e.hour, e.minute);
    lines.push_back(when + e.text + (e.alarm != 0 ? " [A" + std::to_string(e.alarm) + "]" : ""));
  }
  return lines;
}

// An item as calendar programs write it: one VEVENT (and more after it).
std::string item(const std::string& uid, const std::string& dtstart, const std::string& summary,
                 const std::string& more = "", const std::string& after = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART" + dtstart + "\r\nSUMMARY:" + summary + "\r\n" +
         more + "END:VEVENT\r\n" + after + "END:VCALENDAR\r\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class VdirSync : public ::testing::Test {
 public:
  void SetUp() override {
    vdir_ = dir_.path() + "/vdir";
    std::filesystem::create_directory(vdir_);
    options_.diary = dir_.path() + "/DIARY.TXT";
    options_.vdir = vdir_;
    options_.state_file = dir_.path() + "/state/pair.state";
    options_.zone = "Europe/Berlin";
  }

  SyncResult sync() {
    SyncResult r = sync_with_vdir(diary_.block, diary_, options_);
    EXPECT_EQ(r.outcome, SyncResult::Outcome::synced) << r.message;
    return r;
  }
  SyncResult sync_refused() {
    const SyncResult r = sync_with_vdir(diary_.block, diary_, options_);
    EXPECT_EQ(r.outcome, SyncResult::Outcome::refused);
    return r;
  }
  void put(const std::string& name, const std::string& text) {
    kesto::testing::write_file(vdir_ + "/" + name, text);
  }
  std::string text(const std::string& name) {
    return kesto::testing::read_file(vdir_ + "/" + name);
  }
  void remove(const std::string& name) { std::filesystem::remove(vdir_ + "/" + name); }
  // Each item file and its bytes.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> all;
    for (const std::string& name : kesto::testing::directory_names(vdir_)) all[name] = text(name);
    return all;
  }
  // The SUMMARY of every item, sorted.
  std::vector<std::string> summaries() {
    std::vector<std::string> all;
    for (const auto& [name, bytes] : files()) {
      for (std::size_t at = bytes.find("\nSUMMARY:"); at != std::string::npos;
           at = bytes.find("\nSUMMARY:", at + 1)) {
        all.push_back(bytes.substr(at + 9, bytes.find('\r', at) - at - 9));
      }
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  // The name of the one item whose text holds `what`.
  std::string file_with(const std::string& what) {
    std::string found;
    for (const auto& [name, bytes] : files()) {
      if (bytes.find(what) != std::string::npos) found = name;
    }
    EXPECT_NE(found, "") << what;
    return found;
  }

  kesto::testing::TempDir dir_;
  std::string vdir_;
  MemoryDiary diary_;
  SyncOptions options_;
};

bool has_report(const SyncResult& r, const std::string& part) {
  return std::any_of(r.reports.begin(), r.reports.end(), [&](const Report& rep) {
    return (rep.event + ": " + rep.reason).find(part) != std::string::npos;
  });
}

std::string reports_of(const SyncResult& r) {
  std::string all;
  for (const Report& rep : r.reports) all += "\"" + rep.event + "\": " + rep.reason + "\n";
  return all;
}

enum class Did { nothing, changed, deleted };

// Entries that stay as they are, so that one deletion is no loss of half
// the diary or of half the calendar.
const std::vector<Entry> kStaying = {entry(1998, 3, 1, 8, 0, "Stays"),
                                     entry(1998, 3, 2, 8, 0, "Too")};

BlockBytes with_staying(std::vector<Entry> entries) {
  BlockBytes b;
  entries.insert(entries.begin(), kStaying.begin(), kStaying.end());
  for (const Entry& e : entries) {
    const std::vector<std::uint8_t> r = record_of(e);
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0);
  return sorted_block(b);
}

std::vector<std::string> without_staying(std::vector<std::string> lines) {
  std::erase_if(lines,
                [](const std::string& l) { return l.ends_with(" Stays") || l.ends_with(" Too"); });
  return lines;
}

// One entry and its item, synced once; then each side does something to it.
TEST_F(VdirSync, ThreeWayRulesForEachPairOfWhatTheSidesDid) {
  const struct {
    Did diary, calendar;
    std::vector<std::string> want_diary;
    std::vector<std::string> want_items;
    bool conflict;
  } rules[] = {
      {Did::nothing, Did::nothing, {"1998-03-12 09:00 Meeting"}, {"Meeting"}, false},
      {Did::nothing,
       Did::changed,
       {"1998-03-12 09:00 Meeting in room 3"},
       {"Meeting in room 3"},
       false},
      {Did::nothing, Did::deleted, {}, {}, false},
      {Did::changed, Did::nothing, {"1998-03-12 09:00 Meeting moved"}, {"Meeting moved"}, false},
      // Both versions kept: joined by the same-time rule in the diary, two items.
      {Did::changed,
       Did::changed,
       {"1998-03-12 09:00 Meeting moved+Meeting in room 3"},
       {"Meeting in room 3", "Meeting moved"},
       true},
      {Did::changed, Did::deleted, {"1998-03-12 09:00 Meeting moved"}, {"Meeting moved"}, true},
      {Did::deleted, Did::nothing, {}, {}, false},
      {Did::deleted,
       Did::changed,
       {"1998-03-12 09:00 Meeting in room 3"},
       {"Meeting in room 3"},
       true},
      {Did::deleted, Did::deleted, {}, {}, false},
  };
  for (const auto& rule : rules) {
    const std::string name = "diary " + std::to_string(static_cast<int>(rule.diary)) +
                             ", calendar " + std::to_string(static_cast<int>(rule.calendar));
    std::filesystem::remove_all(vdir_);
    std::filesystem::create_directory(vdir_);
    std::filesystem::remove_all(dir_.path() + "/state");
    diary_.block = with_staying({entry(1998, 3, 12, 9, 0, "Meeting")});
    sync();
    ASSERT_EQ(summaries(), (std::vector<std::string>{"Meeting", "Stays", "Too"})) << name;
    const std::string file = file_with("SUMMARY:Meeting");
    if (rule.diary == Did::changed)
      diary_.block = with_staying({entry(1998, 3, 12, 9, 0, "Meeting moved")});
    if (rule.diary == Did::deleted) diary_.block = with_staying({});
    if (rule.calendar == Did::changed) {
      put(file, replaced(text(file), "SUMMARY:Meeting", "SUMMARY:Meeting in room 3"));
    }
    if (rule.calendar == Did::deleted) remove(file);

    const SyncResult r = sync();
    EXPECT_EQ(without_staying(lines_of(diary_.block)), rule.want_diary) << name;
    std::vector<std::string> items = summaries();
    std::erase_if(items, [](const std::string& s) { return s == "Stays" || s == "Too"; });
    EXPECT_EQ(items, rule.want_items) << name;
    EXPECT_EQ(has_report(r, "kept"), rule.conflict) << name << "\n" << reports_of(r);
    // Whatever the sync did, the next one finds both sides in step.
    const SyncResult again = sync();
    EXPECT_TRUE(again.changes.empty()) << name;
    EXPECT_FALSE(again.state_written) << name;
  }
}

// New on one side, or on both: at different times, the same entry, or two
// entries of one half hour.
TEST_F(VdirSync, NewEntriesAndItemsReachTheOtherSideOnce) {
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting")});
  sync();
  diary_.block =
      block_of({entry(1998, 3, 12, 9, 0, "Meeting"), entry(1998, 3, 12, 10, 0, "Dentist"),
                entry(1998, 3, 12, 12, 0, "Lunch"), entry(1998, 3, 12, 14, 0, "Tea")});
  put("khal-1.ics", item("khal-1", ":19980312T110000", "Call the bank"));
  put("khal-2.ics", item("khal-2", ":19980312T120000", "Lunch"));
  put("khal-3.ics", item("khal-3", ":19980312T140000", "Call Anne"));
  const SyncResult r = sync();
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-12 09:00 Meeting", "1998-03-12 10:00 Dentist",
                                      "1998-03-12 11:00 Call the bank", "1998-03-12 12:00 Lunch",
                                      "1998-03-12 14:00 Tea+Call Anne"}));
  // "Lunch" is on both sides already; "Tea" and "Call Anne" stay two items.
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Call Anne", "Call the bank", "Dentist", "Lunch",
                                                   "Meeting", "Tea"}));
  EXPECT_TRUE(sync().changes.empty());
}

TEST_F(VdirSync, FirstSyncJoinsBothSidesAndDeletesNothing) {
  // The calendar holds what an export of the diary gave (the same UIDs),
  // and more; the diary holds more than the calendar.
  const BlockBytes exported = block_of({entry(1998, 3, 12, 9, 0, "Meeting", 16)});
  const ExportResult x = export_calendar(exported, {"", 0});
  put("meeting.ics", x.calendar);
  put("other.ics", item("other", ":19980313T100000", "Other"));
  diary_.block =
      block_of({entry(1998, 3, 12, 9, 0, "Meeting", 16), entry(1998, 3, 14, 8, 0, "Mine")});
  const SyncResult r = sync();
  EXPECT_TRUE(r.first);
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-12 09:00 Meeting [A16]", "1998-03-13 10:00 Other",
                                      "1998-03-14 08:00 Mine"}));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Meeting", "Mine", "Other"}));
  EXPECT_EQ(text("meeting.ics"), x.calendar);
  for (const SyncChange& c : r.changes) {
    EXPECT_TRUE(c.kind == SyncChange::Kind::diary_add || c.kind == SyncChange::Kind::item_create);
  }
}

TEST_F(VdirSync, ASecondSyncWithNothingChangedWritesNothing) {
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting"), entry(1998, 3, 13, 9, 0, "More")});
  put("a.ics", item("a", ":19980314T100000", "From the calendar"));
  sync();
  struct stat before {};
  ASSERT_EQ(stat(options_.state_file.c_str(), &before), 0);
  const std::map<std::string, std::string> items = files();
  const int writes = diary_.writes;
  const SyncResult r = sync();
  EXPECT_TRUE(r.changes.empty());
  EXPECT_FALSE(r.diary_written);
  EXPECT_FALSE(r.state_written);
  EXPECT_EQ(diary_.writes, writes);
  EXPECT_EQ(files(), items);
  struct stat after {};
  ASSERT_EQ(stat(options_.state_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(VdirSync, DryRunTellsEveryChangeAndMakesNone) {
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting")});
  put("a.ics", item("a", ":19980314T100000", "From the calendar"));
  options_.dry_run = true;
  const SyncResult r = sync();
  ASSERT_EQ(r.changes.size(), 2u);
  EXPECT_EQ(r.changes[0].kind, SyncChange::Kind::item_create);
  EXPECT_EQ(r.changes[1].kind, SyncChange::Kind::diary_add);
  EXPECT_EQ(r.changes[1].uid, "a");
  EXPECT_EQ(lines_of(diary_.block), std::vector<std::string>{"1998-03-12 09:00 Meeting"});
  EXPECT_EQ(diary_.writes, 0);
  EXPECT_EQ(kesto::testing::directory_names(vdir_), std::vector<std::string>{"a.ics"});
  EXPECT_FALSE(kesto::testing::file_exists(options_.state_file));
}

// A side that looks lost while the other did not change is refused, and
// nothing is written; --force, or a change on the other side, lets it through.
TEST_F(VdirSync, GuardsRefuseASideThatLooksLost) {
  const struct {
    const char* name;
    std::function<void(VdirSync&)> then;
    bool refused;
  } cases[] = {
      {"diary empty", [](VdirSync& t) { t.diary_.block = block_of({}); }, true},
      {"diary lost 3 of 4",
       [](VdirSync& t) { t.diary_.block = block_of({entry(1998, 3, 1, 9, 0, "E1")}); }, true},
      {"diary lost 2 of 4",
       [](VdirSync& t) {
         t.diary_.block = block_of({entry(1998, 3, 1, 9, 0, "E1"), entry(1998, 3, 2, 9, 0, "E2")});
       },
       false},
      {"diary empty, calendar changed",
       [](VdirSync& t) {
         t.diary_.block = block_of({});
         t.put("new.ics", item("new", ":19980320T100000", "New"));
       },
       false},
      {"calendar empty",
       [](VdirSync& t) {
         for (const auto& [name, bytes] : t.files()) t.remove(name);
       },
       true},
      {"calendar lost 3 of 4",
       [](VdirSync& t) {
         int n = 0;
         for (const auto& [name, bytes] : t.files()) {
           if (n++ < 3) t.remove(name);
         }
       },
       true},
      {"calendar empty, diary changed",
       [](VdirSync& t) {
         for (const auto& [name, bytes] : t.files()) t.remove(name);
         t.diary_.block = block_of({entry(1998, 3, 1, 9, 0, "E1"), entry(1998, 3, 2, 9, 0, "E2"),
                                    entry(1998, 3, 3, 9, 0, "E3"), entry(1998, 3, 4, 9, 0, "E4"),
                                    entry(1998, 3, 5, 9, 0, "E5")});
       },
       false},
  };
  for (const auto& c : cases) {
    for (const bool force : {false, true}) {
      std::filesystem::remove_all(vdir_);
      std::filesystem::create_directory(vdir_);
      std::filesystem::remove_all(dir_.path() + "/state");
      options_.force = false;
      diary_.block = block_of({entry(1998, 3, 1, 9, 0, "E1"), entry(1998, 3, 2, 9, 0, "E2"),
                               entry(1998, 3, 3, 9, 0, "E3"), entry(1998, 3, 4, 9, 0, "E4")});
      sync();
      const BlockBytes diary_before = diary_.block;
      c.then(*this);
      const BlockBytes offered = diary_.block;
      const std::map<std::string, std::string> items = files();
      const std::string state = kesto::testing::read_file(options_.state_file);
      options_.force = force;
      const SyncResult r = sync_with_vdir(diary_.block, diary_, options_);
      const bool refused = c.refused && !force;
      EXPECT_EQ(r.outcome == SyncResult::Outcome::refused, refused)
          << c.name << " " << force << ": " << r.message;
      if (refused) {
        EXPECT_NE(r.message.find("--force"), std::string::npos) << r.message;
        EXPECT_EQ(diary_.block, offered) << c.name;
        EXPECT_EQ(files(), items) << c.name;
        EXPECT_EQ(kesto::testing::read_file(options_.state_file), state) << c.name;
      }
    }
  }
}

TEST_F(VdirSync, RecurringItemsExpandAndEachDeletedOccurrenceBecomesAnExdate) {
  const std::string weekly = item("weekly", ";TZID=Europe/Berlin:19980302T100000", "Team",
                                  "RRULE:FREQ=WEEKLY;COUNT=4\r\n");
  put("weekly.ics", weekly);
  sync();
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-02 10:00 Team", "1998-03-09 10:00 Team",
                                      "1998-03-16 10:00 Team", "1998-03-23 10:00 Team"}));
  // One occurrence deleted, another edited on the handheld.
  diary_.block =
      block_of({entry(1998, 3, 2, 10, 0, "Team"), entry(1998, 3, 16, 10, 0, "Team (moved)"),
                entry(1998, 3, 23, 10, 0, "Team")});
  const SyncResult r = sync();
  const std::string now = text("weekly.ics");
  // The rule stays as it was; each occurrence gone has its EXDATE, in UTC.
  EXPECT_EQ(now, replaced(weekly, "END:VEVENT\r\n",
                          "EXDATE:19980309T090000Z\r\nEXDATE:19980316T090000Z\r\nEND:VEVENT\r\n"));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Team", "Team (moved)"}));
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-02 10:00 Team", "1998-03-16 10:00 Team (moved)",
                                      "1998-03-23 10:00 Team"}));
  EXPECT_TRUE(sync().changes.empty());

  // The calendar overrides the last occurrence; the diary deletes that one:
  // its event goes, and its RECURRENCE-ID becomes an EXDATE of the rule's event.
  const std::string override_event =
      "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTAMP:20200101T000000Z\r\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:19980323T100000\r\n"
      "DTSTART;TZID=Europe/Berlin:19980323T113000\r\nSUMMARY:Team late\r\nEND:VEVENT\r\n";
  put("weekly.ics", replaced(now, "END:VCALENDAR", override_event + "END:VCALENDAR"));
  sync();
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-02 10:00 Team", "1998-03-16 10:00 Team (moved)",
                                      "1998-03-23 11:30 Team late"}));
  diary_.block =
      block_of({entry(1998, 3, 2, 10, 0, "Team"), entry(1998, 3, 16, 10, 0, "Team (moved)")});
  sync();
  EXPECT_EQ(text("weekly.ics"),
            replaced(now, "END:VEVENT\r\n",
                     "EXDATE;TZID=Europe/Berlin:19980323T100000\r\nEND:VEVENT\r\n"));
  EXPECT_TRUE(sync().changes.empty());
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-02 10:00 Team", "1998-03-16 10:00 Team (moved)"}));
  (void)r;
}

// With --shift-years 28 the diary's 1998 is the calendar's 2026: zoned
// times are put in local time by the rules of 2026 (khal writes zones whose
// changes cover that year alone), then moved.
TEST_F(VdirSync, ShiftMovesYearsBothWaysAfterTheZoneOfTheCalendarsYear) {
  options_.shift_years = 28;
  options_.zone = "America/New_York";
  const std::string khal_zone =
      "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\n"
      "DTSTART;VALUE=DATE-TIME:20251102T010000\r\nTZNAME:EST\r\nTZOFFSETFROM:-0400\r\n"
      "TZOFFSETTO:-0500\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART;VALUE=DATE-TIME:"
      "20260308T030000\r\n"
      "TZNAME:EDT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  // 2026-03-10 is in summer time in New York (since 8 March); in 1998 it
  // began on 5 April.
  std::string zoned =
      item("zoned", ";TZID=America/New_York;VALUE=DATE-TIME:20260310T090000", "Zoned",
           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n");
  zoned = replaced(zoned, "BEGIN:VEVENT", khal_zone + "BEGIN:VEVENT");
  put("zoned.ics", zoned);
  put("utc.ics", item("utc", ":20260310T120000Z", "In UTC"));
  put("1928.ics", item("1928", ":19280301T100000", "No twin"));
  diary_.block =
      block_of({entry(1998, 5, 1, 9, 0, "Mine"), entry(1900, 1, 1, 0, 0, "New century")});
  const SyncResult r = sync();
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1900-01-01 00:00 New century", "1998-03-10 08:00 In UTC",
                                      "1998-03-10 09:00 Zoned [A11]", "1998-05-01 09:00 Mine"}));
  EXPECT_NE(text(file_with("SUMMARY:Mine")).find("DTSTART:20260501T090000\r\n"), std::string::npos);
  EXPECT_TRUE(has_report(r, "No twin: the year 1928 has no twin")) << reports_of(r);
  EXPECT_TRUE(has_report(r, "New century: the year 1900 has no twin")) << reports_of(r);
  // Reported once: the next sync has nothing to say.
  const SyncResult again = sync();
  EXPECT_TRUE(again.changes.empty());
  EXPECT_TRUE(again.reports.empty()) << reports_of(again);

  // A pair synced with one shift is not synced with another.
  options_.shift_years = 56;
  const SyncResult other = sync_refused();
  EXPECT_NE(other.message.find("--shift-years 28"), std::string::npos) << other.message;
  options_.shift_years = 30;
  EXPECT_NE(sync_refused().message.find("multiple of 28"), std::string::npos);
}

TEST_F(VdirSync, ItemsTheDiaryCannotHoldAreReportedOnceAndNeverChanged) {
  diary_.sidekick_hours = true;
  put("long.ics", item("long", ":19980312T100000", std::string(80, 'x')));
  put("off.ics", item("off", ":19980312T121000", "Off the half hour"));
  put("late.ics",
      item("late", ":19980312T140000", "Alarm after the start",
           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:PT5M\r\nEND:VALARM\r\n"));
  put("early.ics", item("early", ":19980312T070000", "Before Sidekick's hours"));
  const std::map<std::string, std::string> items = files();
  const SyncResult r = sync();
  EXPECT_EQ(lines_of(diary_.block),
            (std::vector<std::string>{"1998-03-12 10:00 " + std::string(64, 'x'),
                                      "1998-03-12 12:00 Off the half hour",
                                      "1998-03-12 14:00 Alarm after the start"}));
  EXPECT_TRUE(has_report(r, "cut to 64")) << reports_of(r);
  EXPECT_TRUE(has_report(r, "moved to the half hour")) << reports_of(r);
  EXPECT_TRUE(has_report(r, "after the start")) << reports_of(r);
  EXPECT_TRUE(has_report(r, "Before Sidekick's hours: the diary cannot hold it")) << reports_of(r);
  for (int n = 0; n < 2; ++n) {
    const SyncResult again = sync();
    EXPECT_TRUE(again.changes.empty());
    EXPECT_TRUE(again.reports.empty()) << reports_of(again);
    EXPECT_EQ(files(), items);
  }
}

// An entry the calendar deleted comes back with a MERGE from a handheld
// that never saw the deletion: it is taken out again, not made an item.
TEST_F(VdirSync, AnEntryDeletedInTheCalendarThatComesBackIsTakenOutAgain) {
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting"), entry(1998, 3, 13, 9, 0, "Other")});
  sync();
  remove(file_with("SUMMARY:Meeting"));
  sync();
  EXPECT_EQ(lines_of(diary_.block), std::vector<std::string>{"1998-03-13 09:00 Other"});
  const BlockBytes handheld =
      block_of({entry(1998, 3, 12, 9, 0, "Meeting"), entry(1998, 3, 13, 9, 0, "Other")});
  for (int merge = 0; merge < 2; ++merge) {
    diary_.block = merge_into(diary_.block, handheld).block;
    const SyncResult r = sync();
    EXPECT_EQ(lines_of(diary_.block), std::vector<std::string>{"1998-03-13 09:00 Other"});
    EXPECT_EQ(summaries(), std::vector<std::string>{"Other"});
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].kind, SyncChange::Kind::diary_remove);
  }
  // Once the diary has changed without it (the handheld got the synced
  // file), the entry is the user's own again.
  diary_.block = block_of({entry(1998, 3, 13, 9, 0, "Other"), entry(1998, 3, 14, 9, 0, "New")});
  sync();
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting"), entry(1998, 3, 13, 9, 0, "Other"),
                           entry(1998, 3, 14, 9, 0, "New")});
  sync();
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Meeting", "New", "Other"}));
}

// The calendar changed an entry's text; a MERGE from a stale handheld joins
// the old text to it: the sync sets it back to the calendar's.
TEST_F(VdirSync, AnEntryJoinedByMergeWithItsOldVersionIsSetBack) {
  diary_.block = with_staying({entry(1998, 3, 12, 12, 0, "Lunch")});
  sync();
  const std::string file = file_with("SUMMARY:Lunch");
  put(file, replaced(text(file), "SUMMARY:Lunch", "SUMMARY:Dinner"));
  sync();
  EXPECT_EQ(without_staying(lines_of(diary_.block)),
            std::vector<std::string>{"1998-03-12 12:00 Dinner"});
  diary_.block = merge_into(diary_.block, with_staying({entry(1998, 3, 12, 12, 0, "Lunch")})).block;
  ASSERT_EQ(without_staying(lines_of(diary_.block)),
            std::vector<std::string>{"1998-03-12 12:00 Dinner+Lunch"});
  sync();
  EXPECT_EQ(without_staying(lines_of(diary_.block)),
            std::vector<std::string>{"1998-03-12 12:00 Dinner"});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Dinner", "Stays", "Too"}));
  EXPECT_TRUE(sync().changes.empty());
}

TEST_F(VdirSync, ItemsAreMatchedByUidAndOtherFilesAreLeftAlone) {
  put("a.ics", item("uid-a", ":19980312T100000", "A"));
  put("displayname", "Diary");
  put(".hidden.ics", item("hidden", ":19980312T110000", "Hidden"));
  std::filesystem::create_directory(vdir_ + "/dir.ics");
  std::filesystem::create_symlink("a.ics", vdir_ + "/link.ics");
  sync();
  EXPECT_EQ(lines_of(diary_.block), std::vector<std::string>{"1998-03-12 10:00 A"});
  // vdirsyncer names a file by its own rules: the same item.
  std::filesystem::rename(vdir_ + "/a.ics", vdir_ + "/0f1e2d3c.ics");
  std::filesystem::remove(vdir_ + "/link.ics");
  SyncResult r = sync();
  EXPECT_TRUE(r.changes.empty());
  // A second file of the same UID is reported and left alone.
  put("copy.ics", replaced(text("0f1e2d3c.ics"), "SUMMARY:A", "SUMMARY:Copy"));
  r = sync();
  EXPECT_TRUE(r.changes.empty());
  EXPECT_TRUE(has_report(r, "copy.ics: has the UID of 0f1e2d3c.ics")) << reports_of(r);
  EXPECT_EQ(kesto::testing::read_file(vdir_ + "/displayname"), "Diary");
  EXPECT_EQ(text(".hidden.ics"), item("hidden", ":19980312T110000", "Hidden"));
}

TEST_F(VdirSync, AStateThatCannotBeUsedIsRefusedWithTheWayOut) {
  diary_.block = block_of({entry(1998, 3, 12, 9, 0, "Meeting")});
  sync();
  const std::string good = kesto::testing::read_file(options_.state_file);
  for (const std::string& bad :
       {good.substr(0, good.size() - 4), "kesto-vdir-sync 2\n" + good.substr(good.find('\n') + 1),
        replaced(good, "occ 1", "occ x")}) {
    kesto::testing::write_file(options_.state_file, bad);
    const SyncResult r = sync_refused();
    EXPECT_NE(r.message.find("remove it to start again"), std::string::npos) << r.message;
  }
}

// The look at a pair in step, on a vdir large enough for its listing to
// take several threads: the pair as the sync left it is in step, and any
// one item edited in place (its stat alone changed) is seen. The vdir's
// lock is the look's from its begin to its end, its listing under it.
TEST_F(VdirSync, TheLookAtALargePairInStepSeesAnyOneItemEditedInPlace) {
  std::vector<Entry> entries;
  for (int n = 0; n < 1500; ++n) {
    entries.push_back(
        entry(1998, 1 + n / 300, 1 + n % 300 / 12, n % 12 + 8, 0, "E" + std::to_string(n)));
  }
  diary_.block = block_of_entries(entries);
  sync();
  ASSERT_EQ(kesto::testing::directory_names(vdir_).size(), 1500u);
  {
    InStepLook look(options_);
    ASSERT_TRUE(look.begun());
    FileLock other;
    EXPECT_EQ(other.acquire_path(vdir_, 0), LockResult::busy);
    EXPECT_TRUE(look.in_step(diary_.block));
    EXPECT_EQ(other.acquire_path(vdir_, 0), LockResult::busy) << "let go before the look ends";
  }
  {
    FileLock held;
    ASSERT_EQ(held.acquire_path(vdir_, 0), LockResult::locked) << "kept after the look ended";
    InStepLook look(options_);
    EXPECT_FALSE(look.begun());
    EXPECT_FALSE(look.in_step(diary_.block));
  }
  const std::vector<std::string> names = kesto::testing::directory_names(vdir_);
  for (const std::string& name : {names.front(), names[names.size() / 2], names.back()}) {
    SCOPED_TRACE(name);
    const std::string item = vdir_ + "/" + name;
    struct stat before {};
    ASSERT_EQ(stat(item.c_str(), &before), 0);
    std::string bytes = text(name);
    bytes[bytes.find("SUMMARY:E") + 8] = 'F';
    put(name, bytes);
    const timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, item.c_str(), times, 0), 0);
    EXPECT_FALSE(pair_in_step(diary_.block, options_));
    sync();
    EXPECT_TRUE(pair_in_step(diary_.block, options_));
  }
}

}  // namespace
}  // namespace kesto::ical
