// tallymate's syncs: diary sync keeps the store in step with a vdir both
// ways under the store's lock, and `tallymate sync PCFILE` is the cycle
// (TRANSMIT, the server's KSSYNC, RECEIVE) in one link session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;

std::string item(const std::string& uid, const std::string& start, const std::string& summary) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
         "\r\nDURATION:PT30M\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Every item of the vdir, name and bytes.
std::map<std::string, std::string> items_of(const std::string& vdir) {
  std::map<std::string, std::string> items;
  for (const std::string& name : directory_names(vdir)) items[name] = read_file(vdir + "/" + name);
  return items;
}

std::string all_items(const std::string& vdir) {
  std::string text;
  for (const auto& [name, bytes] : items_of(vdir)) text += bytes;
  return text;
}

class TallymateSync : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("tallymate-sync");
    pc_ = root_ + "/pc";
    vdir_ = root_ + "/vdir";
    diary_ = root_ + "/diary";
    runtime_ = root_ + "/run";
    fs::create_directory(pc_);
    fs::create_directory(vdir_);
    ::mkdir(runtime_.c_str(), 0700);
    env_ = clean_environment(root_);
    env_["TZ"] = "Europe/Berlin";
    env_["SOURCE_DATE_EPOCH"] = "0";
    env_["XDG_RUNTIME_DIR"] = runtime_;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  CommandResult tm(std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }
  std::string list() { return tm({"diary"}).out; }

  std::string root_, pc_, vdir_, diary_, runtime_;
  std::map<std::string, std::string> env_;
};

// Both ways, with the shift: the diary's entries become items, an item made
// in the calendar comes into the diary (with --dry-run first: told, not
// done), an entry removed on either side is removed on the other, and a
// diary emptied by mistake is refused until --force.
TEST_F(TallymateSync, DiarySyncKeepsTheStoreAndAVdirInStepBothWays) {
  ASSERT_EQ(tm({"diary", "add", "1998-03-12", "09:00", "Staff meeting", "--alarm", "10"}).status,
            0);
  ASSERT_EQ(tm({"diary", "add", "1998-03-13", "10:30", "Dentist"}).status, 0);
  CommandResult r = tm({"diary", "sync", vdir_, "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("+ vdir  1998-03-12 [2026] 09:00  Staff meeting [alarm 10 min early]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("first sync of the pair"), std::string::npos) << r.err;
  EXPECT_NE(all_items(vdir_).find("DTSTART:20260312T090000"), std::string::npos);

  write_file(vdir_ + "/lunch.ics", item("lunch@test", "20260314T123000", "Lunch"));
  const std::string before = list();
  r = tm({"diary", "sync", vdir_, "--shift-years", "28", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "+ diary  1998-03-14 [2026] 12:30  Lunch  (item lunch@test: new in the calendar)\n");
  EXPECT_EQ(list(), before);
  r = tm({"--json", "diary", "sync", vdir_, "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"command\": \"diary sync\", \"ok\": true, \"dry_run\": false, \"first\": false, "
            "\"changes\": [\"+ diary  1998-03-14 [2026] 12:30  Lunch  (item lunch@test: new in the "
            "calendar)\"], \"reports\": [], \"entries\": 3, \"exit\": 0}\n");
  EXPECT_NE(list().find("Sat 14-03-1998  12:30  Lunch"), std::string::npos) << list();

  // Taken out on the handheld (entry 1, the meeting) and in the calendar (the lunch).
  ASSERT_EQ(tm({"diary", "remove", "1"}).status, 0);
  fs::remove(vdir_ + "/lunch.ics");
  r = tm({"diary", "sync", vdir_, "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(all_items(vdir_).find("Staff meeting"), std::string::npos);
  EXPECT_EQ(list(), "1  Fri 13-03-1998  10:30  Dentist\n");
  r = tm({"diary", "sync", vdir_, "--shift-years", "28"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("are in step; nothing to change"), std::string::npos) << r.err;

  ASSERT_EQ(tm({"diary", "clear"}).status, 0);
  const auto items = items_of(vdir_);
  r = tm({"diary", "sync", vdir_, "--shift-years", "28"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(items_of(vdir_), items);
  r = tm({"diary", "sync", vdir_, "--shift-years", "28", "--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(items_of(vdir_).empty());
}

// The store's lock is the sync's from the read to the replacement: while
// another holds it, the sync waits, and gives up after --timeout with the
// store and the vdir as they were.
TEST_F(TallymateSync, DiarySyncWaitsForTheStoresLock) {
  ASSERT_EQ(tm({"diary", "add", "1998-03-12", "09:00", "Staff meeting"}).status, 0);
  write_file(vdir_ + "/lunch.ics", item("lunch@test", "19980314T123000", "Lunch"));
  const std::string store = read_file(diary_);
  std::optional<std::string> old_runtime;
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime = old;
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  FileLock held;
  EXPECT_EQ(held.acquire_path(diary_, 0), LockResult::locked);
  const CommandResult r = tm({"--timeout", "1", "diary", "sync", vdir_});
  held.release();
  if (old_runtime) {
    setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("waiting for the diary"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is still being changed by another command after 1 s"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(diary_), store);
  EXPECT_EQ(directory_names(vdir_), std::vector<std::string>{"lunch.ics"});
  EXPECT_EQ(tm({"diary", "sync", vdir_}).status, 0);
  EXPECT_NE(list().find("Lunch"), std::string::npos);
}

// `tallymate sync PCFILE` with a server whose KSSYNC is kesto-ical sync:
// one link session, TRANSMIT then RECEIVE, and the sync between them, so
// that the diary's entries reach the calendar and the calendar's come back.
TEST_F(TallymateSync, TheCycleIsTransmitTheServersSyncAndReceiveInOneSession) {
  env_["KSSYNC"] = std::string(KESTO_ICAL_BINARY) + " sync %f " + vdir_ + " --shift-years 28";
  ASSERT_EQ(tm({"diary", "add", "1998-03-12", "09:00", "Staff meeting"}).status, 0);
  CommandResult r = tm({"--spawn", "--pc-dir", pc_, "-q", "sync", "DIARY.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("TRANSMIT OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RECEIVE OK"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kesto: KSSYNC: " + std::string(KESTO_ICAL_BINARY) + " sync "),
            std::string::npos)
      << r.err;
  EXPECT_NE(all_items(vdir_).find("SUMMARY:Staff meeting"), std::string::npos);

  write_file(vdir_ + "/lunch.ics", item("lunch@test", "20260314T123000", "Lunch"));
  r = tm({"--spawn", "--pc-dir", pc_, "--json", "sync", "DIARY.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"command\": \"sync\", \"ok\": true, \"commands\": 2, \"run\": 2, "
                       "\"failed\": null, \"server_end\": null, \"exit\": 0}\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(list(),
            "1  Thu 12-03-1998  09:00  Staff meeting\n"
            "2  Sat 14-03-1998  12:30  Lunch\n");

  // Without KSSYNC the spawned server syncs nothing, and tallymate says so.
  env_.erase("KSSYNC");
  r = tm({"--spawn", "--pc-dir", pc_, "sync", "DIARY.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("KSSYNC is not set: the server of --spawn syncs nothing"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kesto::testing
