// Two servers on one PC file at once, as a socket unit starts them: each is
// held at a chosen step (its handheld answers a keep-alive late, or the
// server stops at a platform call) while the other runs, and whatever either
// handheld was told was stored is there afterwards. Also what a request
// leaves when its directory is swapped under it, and what a server killed
// in the middle of a replacement leaves for the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "platform/file_lock.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::uint8_t kText = 0;

// The directory that drive D: stands for, shared by the servers of a test,
// and their runtime directory (XDG_RUNTIME_DIR), which holds the locks.
class Drive {
 public:
  Drive() : path_(make_temp_directory("kesto-drive")), runtime_(make_temp_directory("kesto-run")) {}
  ~Drive() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::remove_all(runtime_, ec);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  ServerOptions server(const std::string& faults = "") const {
    ServerOptions options;
    options.env["KSDRIVE_D"] = path_;
    options.env["XDG_RUNTIME_DIR"] = runtime_;
    options.faults = faults;
    return options;
  }
  const std::string& runtime() const { return runtime_; }
  // The lock files still there.
  std::vector<std::string> locks() const {
    return fs::exists(runtime_ + "/kesto") ? directory_names(runtime_ + "/kesto")
                                           : std::vector<std::string>{};
  }

 private:
  std::string path_;
  std::string runtime_;
};

// XDG_RUNTIME_DIR of the test's own process set to the drive's while it
// lives, so that the test takes the locks the servers take.
class SameLocks {
 public:
  explicit SameLocks(const Drive& drive) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    setenv("XDG_RUNTIME_DIR", drive.runtime().c_str(), 1);
  }
  ~SameLocks() {
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  SameLocks(const SameLocks&) = delete;
  SameLocks& operator=(const SameLocks&) = delete;

 private:
  std::optional<std::string> old_;
};

// count entries of one handheld, each its own half hour, with texts "tag n".
std::vector<Entry> diary_of(const std::string& tag, int count, std::uint8_t month) {
  std::vector<Entry> entries;
  for (int n = 0; n < count; ++n) {
    entries.push_back(Entry{
        90, month, static_cast<std::uint8_t>(n / 20), static_cast<std::uint8_t>(8 + n % 20 / 2),
        static_cast<std::uint8_t>(n % 2 * 30), 0, tag + " " + std::to_string(n + 1)});
  }
  return entries;
}

// Every entry's text stands on a line of the text diary, as "  HH:MM text".
bool holds_all(const std::string& file, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (file.find(" " + e.text + "\r\n") == std::string::npos) return false;
  }
  return true;
}

// The replacements' own files in a directory.
std::vector<std::string> leftovers(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : directory_names(directory)) {
    if (name.rfind(".kesto-", 0) == 0) found.push_back(name);
  }
  return found;
}

void send_merge(ServerRun& run, const std::string& name, const std::vector<Entry>& diary) {
  const Bytes block = block_of(diary);
  run.send(HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kText, MERGE_TO_PC,
                                       name));
  EXPECT_EQ(run.peer().send_block(block), 0);
}

void send_transmit(ServerRun& run, const std::string& name, const std::vector<Entry>& diary) {
  const Bytes block = block_of(diary);
  run.send(HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kText, name));
  EXPECT_EQ(run.peer().send_block(block), 0);
}

// Server A is held at the first keep-alive of its write (its merged diary
// has more than 50 entries) while server B runs a MERGE into the same file.
// B must not commit in between: it waits, keeping its link alive, and reads
// the file once A's is in place. Both were told MERGE OK, so both
// handhelds' entries are in the file, and each version in the backups.
TEST(Concurrency, TwoMergesIntoOneFileKeepEveryEntry) {
  Drive drive;
  const std::vector<Entry> seed = diary_of("Seed", 1, 0);
  const std::vector<Entry> first = diary_of("First", 60, 1);
  const std::vector<Entry> second = diary_of("Second", 3, 2);
  write_file(drive / "M.TXT", "01-01-90 Mon\r\n  08:00 Seed 1\r\n");

  ServerRun a(drive.server());
  send_merge(a, "D:\\M.TXT", first);
  EXPECT_EQ(a.peer().receive().bytes, kKeepAlive) << "A writes its 51st entry";

  ServerRun b(drive.server());
  send_merge(b, "D:\\M.TXT", second);
  const Received b_first = b.peer().receive();
  const bool b_waited = b_first.ok() && b_first.bytes == kKeepAlive;
  EXPECT_TRUE(b_waited) << "B went on while A held the file (its first keep-alive after 1 s)";

  a.send_empty();
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(a, keep_alives).bytes, status_ok("MERGE OK"));
  EXPECT_EQ(keep_alives, 61 - 50 - 1) << "A's remaining write keep-alives (61 entries)";
  if (b_waited) b.send_empty();
  const Received b_status = b_waited ? after_keep_alives(b, keep_alives) : b_first;
  EXPECT_EQ(b_status.bytes, status_ok("MERGE OK"));
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  const std::string file = read_file(drive / "M.TXT");
  EXPECT_TRUE(holds_all(file, seed));
  EXPECT_TRUE(holds_all(file, first)) << "A's entries";
  EXPECT_TRUE(holds_all(file, second)) << "B's entries";
  const std::string a_version = read_file(drive / "M.TXT.~1~");
  EXPECT_TRUE(holds_all(a_version, first) && !holds_all(a_version, second));
  EXPECT_EQ(read_file(drive / "M.TXT.~2~"), "01-01-90 Mon\r\n  08:00 Seed 1\r\n");
  EXPECT_EQ(directory_names(drive.path()),
            (std::vector<std::string>{"M.TXT", "M.TXT.~1~", "M.TXT.~2~"}));
  EXPECT_TRUE(drive.locks().empty()) << "a lock file goes with its lock";
  EXPECT_EQ(a.err() + b.err(), "");
}

// Stops the run's server at the step its faults name (stop=CALL:N) and
// waits until it has stopped.
bool wait_until_stopped(ServerRun& run) {
  int status = 0;
  return waitpid(run.pid(), &status, WUNTRACED) == run.pid() && WIFSTOPPED(status);
}

// Server A saves a name and is stopped just before it creates the new
// KESTO.TXT; server B saves a path meanwhile. B waits for A's lock, keeping
// its link alive, and after 60 seconds of waiting gives up: -67, and the
// console says why. A's save then completes with the path it read. Every
// value a handheld was told was stored is in KESTO.TXT.
TEST(Concurrency, ASaveOfKestoTxtWaitsForTheOtherOneAndGivesUpAfterItsBound) {
  ServerOptions a_options;
  a_options.faults = "stop=create:1";
  ServerRun a(a_options);
  write_file(a.path("KESTO.TXT"), "DIARY\r\nA:\\OLD\r\n");
  a.send(HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_NAME, "ALPHA"));
  ASSERT_TRUE(wait_until_stopped(a));

  ServerOptions b_options;
  b_options.faults = "clock=1";
  b_options.directory = a.dir();
  ServerRun b(b_options);
  b.send(HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_PATH, "D:/NEW.TXT"));
  int keep_alives = 0;
  const Received b_answer = after_keep_alives(b, keep_alives);
  const bool b_stored = b_answer.ok() && b_answer.bytes.empty();
  EXPECT_FALSE(b_stored) << "B saved while A held KESTO.TXT";
  EXPECT_EQ(b_answer.code, LINK_ABORTED);
  EXPECT_EQ(b_answer.abort_code, FILE_CANNOT_OPEN);
  EXPECT_EQ(keep_alives, 60) << "one each second of the 60";
  EXPECT_EQ(b.wait_exit(), 1);
  EXPECT_EQ(b.err(),
            "kesto: KESTO.TXT is in use by another request or program; given up after "
            "60 s\n");

  ASSERT_EQ(kill(a.pid(), SIGCONT), 0);
  a.expect_empty("A's value stored");
  EXPECT_EQ(a.finish(), 0);
  const std::string kept = read_file(a.path("KESTO.TXT"));
  EXPECT_EQ(kept.substr(0, 7), "ALPHA\r\n");
  if (b_stored) {
    EXPECT_NE(kept.find("D:\\NEW.TXT"), std::string::npos) << "B's value, reported stored, lost";
  } else {
    EXPECT_EQ(kept, "ALPHA\r\nA:\\OLD\r\n");
  }
}

// The lock the server takes is the one any program computes for the file
// (platform/file_lock.h): held here by the test itself. A request waits for
// it with a keep-alive a second, and either gets it once it is let go or
// gives up after 60 seconds with -67, the file untouched.
TEST(Concurrency, ARequestOnABusyFileWaitsWithKeepAlivesForAtMostSixtySeconds) {
  struct Case {
    const char* what;
    bool transmit;
    int release_after;  // keep-alives, 0: never
  } cases[] = {
      {"MERGE given up", false, 0},
      {"TRANSMIT given up", true, 0},
      {"MERGE after the lock is let go", false, 2},
      {"TRANSMIT after the lock is let go", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    SameLocks same_locks(drive);
    write_file(drive / "M.TXT", "01-01-90 Mon\r\n  08:00 Seed 1\r\n");
    FileLock held;
    ASSERT_EQ(held.acquire_path(drive / "M.TXT", 0), LockResult::locked);
    ServerRun run(drive.server("clock=1"));
    const std::vector<Entry> diary = diary_of("New", 2, 3);
    if (c.transmit) {
      send_transmit(run, "d:\\m.txt", diary);
    } else {
      send_merge(run, "d:\\m.txt", diary);
    }
    int keep_alives = 0;
    Received r = run.peer().receive();
    while (r.ok() && r.bytes == kKeepAlive) {
      if (++keep_alives == c.release_after) held.release();
      run.send_empty();
      r = run.peer().receive();
    }
    if (c.release_after == 0) {
      EXPECT_EQ(keep_alives, 60);
      EXPECT_EQ(r.code, LINK_ABORTED);
      EXPECT_EQ(r.abort_code, FILE_CANNOT_OPEN);
      EXPECT_EQ(run.wait_exit(), 1);
      EXPECT_EQ(run.err(), std::string("kesto: d:\\m.txt is in use by another request or "
                                       "program; given up after 60 s\n"));
      EXPECT_EQ(read_file(drive / "M.TXT"), "01-01-90 Mon\r\n  08:00 Seed 1\r\n");
      EXPECT_EQ(directory_names(drive.path()), std::vector<std::string>{"M.TXT"});
    } else {
      EXPECT_EQ(keep_alives, c.release_after);
      EXPECT_EQ(r.bytes, status_ok(c.transmit ? "TRANSMIT OK" : "MERGE OK"));
      EXPECT_EQ(run.finish(), 0);
      EXPECT_TRUE(holds_all(read_file(drive / "M.TXT"), diary));
      EXPECT_EQ(directory_names(drive.path()), (std::vector<std::string>{"M.TXT", "M.TXT.~1~"}));
    }
  }
}

// During a TRANSMIT to SUB\D.TXT, SUB is renamed away and a symbolic link
// to a directory outside the drive put in its place. The request works on in
// the directory it resolved (now SUB.OLD): the directory outside, its file
// and its backups are untouched, and nothing is left anywhere.
TEST(Concurrency, ADirectorySwappedUnderARequestLeadsNowhereElse) {
  Drive drive;
  Drive outside;
  fs::create_directory(drive / "SUB");
  write_file(drive / "SUB/D.TXT", "inside\r\n");
  const std::vector<std::string> outside_names = {"D.TXT", "D.TXT.~1~", "D.TXT.~2~", "D.TXT.~3~"};
  for (const std::string& name : outside_names) write_file(outside / name, "outside " + name);

  ServerRun run(drive.server());
  const std::vector<Entry> diary = diary_of("New", 60, 4);
  send_transmit(run, "D:\\SUB\\D.TXT", diary);
  EXPECT_EQ(run.peer().receive().bytes, kKeepAlive) << "the 51st entry";
  fs::rename(drive / "SUB", drive / "SUB.OLD");
  fs::create_directory_symlink(outside.path(), drive / "SUB");
  run.send_empty();
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(run, keep_alives).bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(run.finish(), 0);

  EXPECT_EQ(directory_names(outside.path()), outside_names);
  for (const std::string& name : outside_names) {
    EXPECT_EQ(read_file(outside / name), "outside " + name);
  }
  EXPECT_TRUE(holds_all(read_file(drive / "SUB.OLD/D.TXT"), diary));
  EXPECT_EQ(read_file(drive / "SUB.OLD/D.TXT.~1~"), "inside\r\n");
  EXPECT_TRUE(leftovers(drive / "SUB.OLD").empty());
  EXPECT_EQ(run.err(), "");
}

// A server killed (SIGKILL) in the middle of its commit leaves its new file
// and the second name of the old one. The next server on that directory
// removes them, but not the new file of a live server (held at a keep-alive
// of its own TRANSMIT all along), which then completes.
TEST(Concurrency, TheNextServerRemovesTheLeftoversOfADeadOneOnly) {
  Drive drive;
  write_file(drive / "DIARY.TXT", "old\r\n");
  ServerRun live(drive.server());
  const std::vector<Entry> other = diary_of("Other", 60, 1);
  send_transmit(live, "D:\\OTHER.TXT", other);
  EXPECT_EQ(live.peer().receive().bytes, kKeepAlive) << "the live server writes";
  const std::vector<std::string> live_files = leftovers(drive.path());
  ASSERT_EQ(live_files.size(), 1u);
  {
    ServerRun dead(drive.server("die=rename:1"));
    send_transmit(dead, "D:\\DIARY.TXT", diary_of("Dead", 1, 0));
    EXPECT_EQ(dead.wait_exit(), 128 + SIGKILL);
  }
  std::vector<std::string> dead_files = leftovers(drive.path());
  std::erase(dead_files, live_files[0]);
  ASSERT_EQ(dead_files.size(), 2u) << "the dead one's new file and the old one's second name";
  EXPECT_EQ(dead_files[1], dead_files[0] + ".old");

  ServerRun next(drive.server());
  const std::vector<Entry> diary = diary_of("Next", 2, 2);
  EXPECT_EQ(transmit(next, kText, "D:\\DIARY.TXT", block_of(diary)).status.bytes,
            status_ok("TRANSMIT OK"));
  EXPECT_EQ(next.finish(), 0);
  EXPECT_EQ(leftovers(drive.path()), live_files) << "the dead one's gone, the live one's kept";

  live.send_empty();
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(live, keep_alives).bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(live.finish(), 0);
  EXPECT_TRUE(holds_all(read_file(drive / "DIARY.TXT"), diary));
  EXPECT_EQ(read_file(drive / "DIARY.TXT.~1~"), "old\r\n");
  EXPECT_TRUE(holds_all(read_file(drive / "OTHER.TXT"), other));
  EXPECT_EQ(directory_names(drive.path()),
            (std::vector<std::string>{"DIARY.TXT", "DIARY.TXT.~1~", "OTHER.TXT"}));
  EXPECT_TRUE(drive.locks().empty());
}

}  // namespace
}  // namespace kesto::testing
