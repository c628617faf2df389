// kesto-ical sync as a binary: its lines and exit statuses, --dry-run, a
// sync with nothing changed that rewrites nothing (no backup pushed out),
// the PC file's lock (waited for, or inherited from the server), Sidekick
// files, and the shift on export and import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ical/command_fixture.h"
#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

using kesto::testing::file_exists;
using kesto::testing::read_file;
using kesto::testing::write_file;
using testing::environment_of;
using testing::Ran;
using testing::start;
using testing::wait_for;

class SyncCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    vdir_ = dir_.path() + "/vdir";
    std::filesystem::create_directory(vdir_);
  }
  Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return testing::run_ical(dir_.path(), args, env);
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  void item(const std::string& name, const std::string& start_time, const std::string& summary,
            const std::string& more = "") {
    write_file(vdir_ + "/" + name,
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" +
                   name + "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART" + start_time +
                   "\r\nSUMMARY:" + summary + "\r\n" + more + "END:VEVENT\r\nEND:VCALENDAR\r\n");
  }
  // Every file of the vdir and of the test's directory with its bytes (the
  // runs' own output files apart).
  std::map<std::string, std::string> all_files() {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = e.path().string().substr(dir_.path().size());
      if (e.is_regular_file() && name != "/.out" && name != "/.err") {
        all[name] = read_file(e.path().string());
      }
    }
    return all;
  }

  kesto::testing::TempDir dir_;
  std::string vdir_;
};

const std::string kDiary =
    "12-03-98 Thu\r\n"
    "  09:00 Staff meeting\r\n"
    "  15:00 Dentist(A)15\r\n";

TEST_F(SyncCommand, PrintsEachChangeAndExitsWithWhatHappened) {
  write_file(path("DIARY.TXT"), kDiary);
  item("khal-1.ics", ";TZID=Europe/Berlin:20260313T100000", "Lunch with J\xC3\xB6rg");
  Ran r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "+ vdir  1998-03-12 [2026] 09:00  Staff meeting  (item d562ed4624278a1a@kesto.invalid, "
      "d562ed4624278a1a@kesto.invalid.ics: new in the diary)\n"
      "+ vdir  1998-03-12 [2026] 15:00  Dentist [alarm 15 min early]  (item "
      "2a198eb29475b8dc@kesto.invalid, 2a198eb29475b8dc@kesto.invalid.ics: new in the diary)\n"
      "+ DIARY.TXT  1998-03-13 [2026] 10:00  Lunch with J\xC3\xB6rg  (item khal-1.ics: new in "
      "the calendar)\n");
  EXPECT_NE(r.err.find("first sync of the pair: DIARY.TXT: 1 entry put in, 0 taken out; vdir: 2 "
                       "items made"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(path("DIARY.TXT")),
            kDiary + "13-03-98 Fri\r\n  10:00 Lunch with J\x94rg\r\n");

  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("in step; nothing to change"), std::string::npos) << r.err;

  // An item the diary cannot hold whole: synced as far as it goes, exit 1, once.
  item("long.ics", ":20260314T101500", std::string(70, 'x'));
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the text was cut to 64 bytes (item long.ics)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("moved to the half hour that holds it"), std::string::npos) << r.err;
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;

  // A diary sent empty while the calendar did not change: refused, exit 2.
  write_file(path("DIARY.TXT"), "");
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has no entries since the last sync"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos);
  EXPECT_EQ(kesto::testing::directory_names(vdir_).size(), 4u);
  // Another shift for the same pair: refused.
  write_file(path("DIARY.TXT"), kDiary);
  r = run({"sync", "DIARY.TXT", "vdir"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("were synced with --shift-years 28"), std::string::npos) << r.err;
}

TEST_F(SyncCommand, DryRunPrintsEveryChangeAndChangesNothing) {
  write_file(path("DIARY.TXT"), kDiary);
  item("khal-1.ics", ":19980313T100000", "Lunch", "RRULE:FREQ=DAILY;COUNT=2\r\n");
  const std::map<std::string, std::string> before = all_files();
  const Ran r = run({"sync", "DIARY.TXT", "vdir", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "+ vdir  1998-03-12 09:00  Staff meeting  (item d562ed4624278a1a@kesto.invalid, "
      "d562ed4624278a1a@kesto.invalid.ics: new in the diary)\n"
      "+ vdir  1998-03-12 15:00  Dentist [alarm 15 min early]  (item "
      "2a198eb29475b8dc@kesto.invalid, 2a198eb29475b8dc@kesto.invalid.ics: new in the diary)\n"
      "+ DIARY.TXT  1998-03-13 10:00  Lunch  (item khal-1.ics: new in the calendar)\n"
      "+ DIARY.TXT  1998-03-14 10:00  Lunch  (item khal-1.ics: new in the calendar)\n");
  EXPECT_NE(r.err.find("dry run, nothing changed"), std::string::npos) << r.err;
  EXPECT_EQ(all_files(), before);
  EXPECT_FALSE(std::filesystem::exists(path("state")));
}

// A sync with no change in between rewrites nothing: the PC file, its
// backups, the items and the state stay the very files they were.
TEST_F(SyncCommand, ASyncWithNothingChangedRewritesNothing) {
  write_file(path("DIARY.TXT"), kDiary);
  item("khal-1.ics", ":19980313T100000", "Lunch");
  ASSERT_EQ(run({"sync", "DIARY.TXT", "vdir"}).status, 0);
  std::map<std::string, std::pair<ino_t, long>> before;
  for (const auto& [name, bytes] : all_files()) {
    struct stat st {};
    ASSERT_EQ(stat(path(name.substr(1)).c_str(), &st), 0);
    before[name] = {st.st_ino, st.st_mtim.tv_nsec};
  }
  ASSERT_TRUE(file_exists(path("DIARY.TXT.~1~")));  // the one write of the first sync
  for (int n = 0; n < 2; ++n) {
    const Ran r = run({"sync", "DIARY.TXT", "vdir"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
  std::map<std::string, std::pair<ino_t, long>> after;
  for (const auto& [name, bytes] : all_files()) {
    struct stat st {};
    ASSERT_EQ(stat(path(name.substr(1)).c_str(), &st), 0);
    after[name] = {st.st_ino, st.st_mtim.tv_nsec};
  }
  EXPECT_EQ(after, before);
  EXPECT_FALSE(file_exists(path("DIARY.TXT.~2~")));
}

// A sync with nothing changed is answered by kesto-ical itself from the
// stamps of the items, the PC file's entries and the state; a change of
// any one of them, or of the pair's state, is still seen and carried (or,
// for a state that does not fit, refused) as the whole sync does it.
TEST_F(SyncCommand, NoOneChangeHidesBehindTheLookAtTheStamps) {
  using Paths = const std::map<std::string, std::string>&;  // "dir", "vdir", "state"
  const auto replace = [](const std::string& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << file;
    write_file(file, text.replace(at, from.size(), to));
  };
  const auto vdir_has = [](const std::string& vdir, const std::string& text) {
    for (const auto& e : std::filesystem::directory_iterator(vdir)) {
      if (read_file(e.path().string()).find(text) != std::string::npos) return true;
    }
    return false;
  };
  const struct {
    const char* what;
    std::function<void(Paths)> change;
    std::vector<std::string> more;  // of the sync after the change
    std::function<void(const Ran&, Paths)> check;
  } cases[] = {
      {"an item edited in place, its size the same and its times set back",
       [&](Paths p) {
         const std::string item = p.at("vdir") + "/khal-1.ics";
         struct stat before {
         }, after{};
         ASSERT_EQ(stat(item.c_str(), &before), 0);
         replace(item, "SUMMARY:Lunch", "SUMMARY:Lunce");
         const timespec times[] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, item.c_str(), times, 0), 0);
         ASSERT_EQ(stat(item.c_str(), &after), 0);
         ASSERT_EQ(after.st_ino, before.st_ino);
         ASSERT_EQ(after.st_size, before.st_size);
         ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
         // What no program can set back: the change time.
         ASSERT_TRUE(after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                     after.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
       },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         const std::string diary = read_file(p.at("dir") + "/DIARY.TXT");
         EXPECT_NE(diary.find("10:00 Lunce"), std::string::npos) << diary;
         EXPECT_EQ(diary.find("Lunch"), std::string::npos) << diary;
       }},
      {"an item added",
       [&](Paths p) {
         write_file(p.at("vdir") + "/khal-2.ics",
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
                    "UID:khal-2\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19980314T100000\r\n"
                    "SUMMARY:Tea\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
       },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_NE(read_file(p.at("dir") + "/DIARY.TXT").find("10:00 Tea"), std::string::npos);
       }},
      {"an item removed",
       [&](Paths p) { std::filesystem::remove(p.at("vdir") + "/khal-1.ics"); },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_EQ(read_file(p.at("dir") + "/DIARY.TXT").find("Lunch"), std::string::npos);
       }},
      {"an item renamed",
       [&](Paths p) {
         std::filesystem::rename(p.at("vdir") + "/khal-1.ics", p.at("vdir") + "/renamed.ics");
       },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         const std::string state = read_file(p.at("state"));
         EXPECT_NE(state.find(" renamed.ics "), std::string::npos) << state;
         EXPECT_EQ(state.find(" khal-1.ics "), std::string::npos) << state;
         EXPECT_NE(read_file(p.at("dir") + "/DIARY.TXT").find("10:00 Lunch"), std::string::npos);
       }},
      {"an entry added to the PC file",
       [&](Paths p) {
         write_file(p.at("dir") + "/DIARY.TXT",
                    read_file(p.at("dir") + "/DIARY.TXT") + "14-03-98 Sat\r\n  11:00 By hand\r\n");
       },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_TRUE(vdir_has(p.at("vdir"), "SUMMARY:By hand"));
       }},
      {"the plan of a sync that did not end",
       [&](Paths p) { write_file(p.at("state") + ".pending", read_file(p.at("state"))); },
       {},
       [&](const Ran& r, Paths p) {
         EXPECT_EQ(r.status, 0) << r.err;
         EXPECT_FALSE(file_exists(p.at("state") + ".pending")) << "the plan is left";
       }},
      {"the state of another pair",
       [&](Paths p) { replace(p.at("state"), "\ndiary /", "\ndiary /elsewhere/"); },
       {},
       [&](const Ran& r, Paths) {
         EXPECT_EQ(r.status, 2);
         EXPECT_NE(r.err.find("the state is that of /elsewhere/"), std::string::npos) << r.err;
       }},
      {"a state of another version",
       [&](Paths p) { replace(p.at("state"), "kesto-vdir-sync 1\n", "kesto-vdir-sync 2\n"); },
       {},
       [&](const Ran& r, Paths) {
         EXPECT_EQ(r.status, 2);
         EXPECT_NE(r.err.find("it is of version 2"), std::string::npos) << r.err;
       }},
      {"a state damaged after its items",
       [&](Paths p) {
         replace(p.at("state"), "\nend\n", "\nheld 1998-03-12 09:00 0 X 9.0\nend\n");
       },
       {},
       [&](const Ran& r, Paths) {
         EXPECT_EQ(r.status, 2);
         EXPECT_NE(r.err.find("an entry made of an occurrence that is not there"),
                   std::string::npos)
             << r.err;
       }},
      {"another shift",
       [](Paths) {},
       {"--shift-years", "28"},
       [&](const Ran& r, Paths) {
         EXPECT_EQ(r.status, 2);
         EXPECT_NE(r.err.find("were synced with --shift-years 0"), std::string::npos) << r.err;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kesto::testing::TempDir dir;
    std::map<std::string, std::string> paths{{"dir", dir.path()}, {"vdir", dir.path() + "/vdir"}};
    std::filesystem::create_directory(paths["vdir"]);
    write_file(dir.path() + "/DIARY.TXT", kDiary);
    write_file(paths["vdir"] + "/khal-1.ics",
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
               "UID:khal-1\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:19980313T100000\r\n"
               "SUMMARY:Lunch\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(testing::run_ical(dir.path(), {"sync", "DIARY.TXT", "vdir"}).status, 0);
    const Ran in_step = testing::run_ical(dir.path(), {"sync", "DIARY.TXT", "vdir"});
    ASSERT_EQ(in_step.status, 0) << in_step.err;
    ASSERT_EQ(in_step.err, "kesto-ical: DIARY.TXT and vdir are in step; nothing to change\n");
    const std::vector<std::string> states =
        kesto::testing::directory_names(dir.path() + "/state/kesto");
    ASSERT_EQ(states.size(), 1u);
    paths["state"] = dir.path() + "/state/kesto/" + states[0];
    c.change(paths);
    std::vector<std::string> args{"sync", "DIARY.TXT", "vdir"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    c.check(testing::run_ical(dir.path(), args), paths);
  }
}

// The sync and the import take the PC file's lock, the one the server's
// requests take: each waits while another holds it (the file untouched
// meanwhile), and works at once under a lock inherited from the server that
// started it (KESTO_LOCK_FD).
TEST_F(SyncCommand, WaitsForThePcFilesLockOrWorksUnderTheInheritedOne) {
  write_file(path("DIARY.TXT"), kDiary);
  item("khal-1.ics", ":19980313T100000", "Lunch");
  write_file(path("tea.ics"),
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:tea\r\n"
             "DTSTAMP:20200101T000000Z\r\nDTSTART:19980315T160000\r\nSUMMARY:Biscuits at four\r\n"
             "END:VEVENT\r\nEND:VCALENDAR\r\n");
  const struct {
    std::vector<std::string> args;
    const char* brings;
  } commands[] = {{{"sync", "DIARY.TXT", "vdir"}, "Lunch"},
                  {{"import", "tea.ics", "-o", "DIARY.TXT"}, "Biscuits at four"}};
  FileLock held;
  for (const auto& command : commands) {
    SCOPED_TRACE(command.args[0]);
    const std::string before = read_file(path("DIARY.TXT"));
    ASSERT_EQ(held.acquire_path(path("DIARY.TXT"), 0), LockResult::locked);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid =
        start(dir_.path(), command.args, environment_of(dir_.path(), {}), out, pipe_fds[1]);
    ::close(pipe_fds[1]);
    ::close(out);
    std::string err;
    char buffer[512];
    while (err.find("waiting for DIARY.TXT: a KESTO server or another kesto-ical is using it") ==
           std::string::npos) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0) << err;
      err.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(read_file(path("DIARY.TXT")), before);  // untouched while it waits
    held.release();
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    ::close(pipe_fds[0]);
    EXPECT_EQ(wait_for(pid), 0) << err;
    EXPECT_NE(read_file(path("DIARY.TXT")).find(command.brings), std::string::npos);
  }

  // Under the lock of a parent that hands it down.
  item("khal-2.ics", ":19980314T100000", "Tea");
  ASSERT_EQ(held.acquire_path(path("DIARY.TXT"), 0), LockResult::locked);
  ASSERT_EQ(fcntl(held.descriptor(), F_SETFD, 0), 0);
  const Ran r = run({"sync", "DIARY.TXT", "vdir"}, {std::string(kInheritedLockVariable) + "=" +
                                                    std::to_string(held.descriptor())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
  EXPECT_NE(read_file(path("DIARY.TXT")).find("Tea"), std::string::npos);
  EXPECT_TRUE(held.held());
}

// The events of the PC file that kesto-sync@.path watches (systemd's
// PathChanged=: a write closed, a change of its attributes or links, its
// creation, removal or a rename to or from its name), seen in its directory.
class PathChangedWatch {
 public:
  PathChangedWatch(const std::string& directory, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(
                  fd_, directory.c_str(),
                  IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
  }
  ~PathChangedWatch() { ::close(fd_); }
  // How many events of the file have come since the last call (all that a
  // run that has ended caused are there: inotify queues them at once).
  int events() {
    int count = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && name_ == e->name) ++count;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

// kesto-sync@.path starts a sync whenever the PC file changes, the sync's
// own writes included: the sync they start finds both sides in step and
// touches the PC file not at all, so the unit does not loop. After a change
// in the calendar and after one made by hand in the PC file alike.
TEST_F(SyncCommand, TheSyncThatItsOwnWriteStartsWritesNothing) {
  write_file(path("DIARY.TXT"), kDiary);
  ASSERT_EQ(run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"}).status, 0);
  PathChangedWatch watch(dir_.path(), "DIARY.TXT");
  item("phone.ics", ":20260313T100000", "Lunch");
  Ran r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(watch.events(), 0) << "the sync wrote the PC file: the unit starts another";
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(watch.events(), 0) << "the second sync touched the PC file";

  write_file(path("DIARY.TXT"),
             read_file(path("DIARY.TXT")) + "14-03-98 Sat\r\n  10:00 By hand\r\n");
  EXPECT_GT(watch.events(), 0);
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("By hand"), std::string::npos) << r.out;
  watch.events();
  r = run({"sync", "DIARY.TXT", "vdir", "--shift-years", "28"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(watch.events(), 0) << "the sync after the hand's touched the PC file";
}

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

// What a Sidekick file cannot hold (before 8:00, a text past 26 with its
// mark) is synced as far as it goes, reported once, and its item kept.
TEST_F(SyncCommand, ASidekickFileKeepsWhatItCanAndItsItemsStay) {
  write_file(path("APPOINT.SK"), sidekick_record(98, 3, 12, 3, "Meeting"));
  item("early.ics", ":19980312T070000", "Before eight");
  item("long.ics", ":19980312T120000", "A text of more than twenty-six letters",
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n");
  const std::string early = read_file(vdir_ + "/early.ics");
  Ran r = run({"sync", "APPOINT.SK", "vdir", "--sidekick"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"Before eight\": the diary cannot hold it (item early.ics)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the diary holds it as \"A text of more than t\""), std::string::npos)
      << r.err;
  const std::string file = read_file(path("APPOINT.SK"));
  ASSERT_EQ(file.size(), 2 * 31u);  // the meeting and the 12:00, no 7:00
  EXPECT_EQ(file.substr(31 + 5, 26), "A text of more than t(A)10");
  // --kind sidekick (a KSSYNC's %k) is --sidekick; text beside it is refused.
  r = run({"sync", "APPOINT.SK", "vdir", "--kind", "sidekick"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(vdir_ + "/early.ics"), early);
  r = run({"sync", "APPOINT.SK", "vdir", "--kind", "text", "--sidekick"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--kind text and --sidekick say two kinds of PC file"), std::string::npos);
  EXPECT_EQ(read_file(path("APPOINT.SK")), file);
}

TEST_F(SyncCommand, ExportAndImportShiftYearsBothWays) {
  write_file(path("DIARY.TXT"),
             "12-03-98 Thu\r\n  09:00 Staff meeting\r\n01-01-00 Mon\r\n  10:00 Old\r\n");
  Ran r = run({"export", "DIARY.TXT", "-o", "out.ics", "--shift-years", "28"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the year 1900 has no twin 28 years away"), std::string::npos) << r.err;
  const std::string calendar = read_file(path("out.ics"));
  EXPECT_NE(calendar.find("DTSTART:20260312T090000\r\n"), std::string::npos) << calendar;
  r = run({"import", "out.ics", "-o", "BACK.TXT", "--shift-years", "28"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("BACK.TXT")), "12-03-98 Thu\r\n  09:00 Staff meeting\r\n");
}

}  // namespace
}  // namespace kesto::ical
