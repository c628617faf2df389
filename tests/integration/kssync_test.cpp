// KSSYNC against the real server: the program runs after a TRANSMIT or a
// MERGE to the PC has put the PC file in place and before the status screen,
// under the PC file's lock (handed down as KESTO_LOCK_FD), with nothing of
// the server's but its console, while the handheld's link is kept alive; a
// name from the handheld reaches it as one argument; a program that hangs is
// stopped at its bound; a bad KSSYNC stops the server at its start. And the
// real kesto-ical sync as KSSYNC, so that the RECEIVE that follows TRANSMIT
// in one link session gets the synced file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <sstream>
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

// The record of one run of the stand-in: each "key=value" line, arg lines in order.
struct Record {
  std::vector<std::string> args;
  std::map<std::string, std::string> fields;
};

Record read_record(const std::string& path) {
  Record r;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "arg") {
      r.args.push_back(value);
    } else {
      r.fields[key] = value;
    }
  }
  return r;
}

// A directory for drive D:, the lock directory of the servers and of the
// test itself (XDG_RUNTIME_DIR set to it while the fixture lives), and a
// state home for kesto-ical.
class KssyncTest : public ::testing::Test {
 protected:
  KssyncTest()
      : drive_(make_temp_directory("kesto-drive")), runtime_(make_temp_directory("kesto-rt")) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  ~KssyncTest() override {
    if (old_runtime_) {
      setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(drive_, ec);
    fs::remove_all(runtime_, ec);
  }

  std::string drive(const std::string& name) const { return drive_ + "/" + name; }

  ServerOptions server(const std::string& kssync, const std::string& faults = "") const {
    ServerOptions options;
    options.env["KSDRIVE_D"] = drive_;
    options.env["XDG_RUNTIME_DIR"] = runtime_;
    options.env["XDG_STATE_HOME"] = drive_ + "/.state";
    options.env["TZ"] = "Europe/Berlin";
    options.env["KSSYNC"] = kssync;
    options.faults = faults;
    return options;
  }

  std::string stand_in(const std::string& options) const {
    return std::string(SYNC_STAND_IN_BINARY) + " " + drive(".record") + " " + options;
  }

  // Whether another program could take the PC file's lock now.
  bool lock_is_free(const std::string& name) const {
    FileLock probe;
    return probe.acquire_path(drive(name), 0) == LockResult::locked;
  }

  std::string drive_;
  std::string runtime_;
  std::optional<std::string> old_runtime_;
};

// A FIFO that holds the stand-in (--hold) until the test lets it go. The
// test's side is opened in a thread of its own, which returns once the
// stand-in has opened its side (so its record is complete), within a bound.
class Hold {
 public:
  explicit Hold(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    opened_ = std::async(std::launch::async, [this] { return ::open(path_.c_str(), O_WRONLY); });
  }
  ~Hold() {
    // A stand-in that never came: our own reader lets the thread's open return.
    if (!held_) {
      const int unblock = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      const int fd = opened_.get();
      if (fd >= 0) ::close(fd);
      if (unblock >= 0) ::close(unblock);
    }
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // True once the stand-in holds (within 30 s).
  bool held() {
    if (held_) return true;
    if (opened_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    fd_ = opened_.get();
    held_ = true;
    return fd_ >= 0;
  }
  void release() {
    if (held() && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  std::future<int> opened_;
  bool held_ = false;
  int fd_ = -1;
};

const std::vector<Entry> kDiary = {{98, 2, 11, 9, 0, 0, "Staff meeting"},
                                   {98, 2, 12, 10, 30, 11, "Dentist"}};

void send_transmit(ServerRun& run, const std::string& name, const std::vector<Entry>& diary) {
  const Bytes block = block_of(diary);
  run.send(HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kText, name));
  EXPECT_EQ(run.peer().send_block(block), 0);
}

// The stand-in is held while the test looks: the PC file is in place, the
// program got the path and the kind as its arguments, /dev/null as input,
// descriptors 0-3 only, the lock as descriptor 3 (KESTO_LOCK_FD=3), which
// nobody else can take meanwhile; keep-alives flow. Let go, it ends and the
// status screen follows, the lock free again; its output is on the
// server's console. For a MERGE to the PC (and both) the same.
TEST_F(KssyncTest, RunsHeldUnderTheLockWithKeepAlivesBeforeTheStatusScreen) {
  for (const bool transmit : {true, false}) {
    SCOPED_TRACE(transmit ? "TRANSMIT" : "MERGE to both");
    fs::remove(drive(".hold"));
    fs::remove(drive(".record"));
    Hold hold(drive(".hold"));
    ServerRun run(server(stand_in("--hold " + drive(".hold") + " %f %k")));
    if (transmit) {
      send_transmit(run, "d:\\DIARY.TXT", kDiary);
    } else {
      write_file(drive("DIARY.TXT"), "01-01-98 Thu\r\n  08:00 Seed\r\n");
      const Bytes block = block_of(kDiary);
      run.send(HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kText,
                                           MERGE_TO_BOTH, "d:\\DIARY.TXT"));
      EXPECT_EQ(run.peer().send_block(block), 0);
    }
    ASSERT_TRUE(hold.held());
    EXPECT_NE(read_file(drive("DIARY.TXT")).find("  10:30 Dentist(A)10"), std::string::npos);
    const Record r = read_record(drive(".record"));
    EXPECT_EQ(r.args,
              (std::vector<std::string>{fs::canonical(drive_).string() + "/DIARY.TXT", "text"}));
    EXPECT_EQ(r.fields.at("lock_fd"), "3");
    EXPECT_EQ(r.fields.at("lock").rfind(runtime_ + "/kesto/file-", 0), 0u) << r.fields.at("lock");
    EXPECT_EQ(r.fields.at("stdin"), "/dev/null");
    EXPECT_EQ(r.fields.at("fds"), "0,1,2,3");
    EXPECT_FALSE(lock_is_free("DIARY.TXT"));
    int keep_alives = 0;
    for (; keep_alives < 2; ++keep_alives) {
      run.expect(kKeepAlive, "a keep-alive while the sync runs");
      run.send_empty();
    }
    EXPECT_FALSE(lock_is_free("DIARY.TXT"));
    hold.release();
    TransferOutcome rest = take_result(run);
    EXPECT_EQ(rest.block_sent, !transmit);
    EXPECT_EQ(rest.status.bytes, status_ok(transmit ? "TRANSMIT OK" : "MERGE OK"));
    EXPECT_TRUE(lock_is_free("DIARY.TXT"));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out(), "stand-in: on the standard output\n");
    EXPECT_EQ(run.err(), "kesto: KSSYNC: " + std::string(SYNC_STAND_IN_BINARY) + " " +
                             drive(".record") + " --hold " + drive(".hold") + " " +
                             fs::canonical(drive_).string() + "/DIARY.TXT text\n" +
                             "stand-in: on the standard error\n");
  }
}

// Whatever the handheld names, the path is one argument: blanks, ; $( ) `
// & | and a leading - change nothing of what runs. A Sidekick file is %k
// sidekick. A program that fails or is missing is told on the console; the
// request is done all the same.
TEST_F(KssyncTest, ANameFromTheHandheldIsOneArgumentAndAFailedSyncFailsNothing) {
  const char* names[] = {"-rf ;$(touch PWNED) `touch PWNED2` a&b|c.txt", "--help", "x y.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ServerRun run(server(stand_in("--exit 1 %f --kind %k")));
    const Bytes block = block_of(kDiary);
    run.send(HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()),
                                            FILE_KIND_SIDEKICK, std::string("d:\\") + name));
    EXPECT_EQ(run.peer().send_block(block), 0);
    int keep_alives = 0;
    EXPECT_EQ(after_keep_alives(run, keep_alives).bytes, status_ok("TRANSMIT OK"));
    EXPECT_EQ(run.finish(), 0);
    const Record r = read_record(drive(".record"));
    EXPECT_EQ(r.args, (std::vector<std::string>{fs::canonical(drive_).string() + "/" + name,
                                                "--kind", "sidekick"}));
    EXPECT_TRUE(file_exists(drive(name)));
    for (const std::string& left : directory_names(run.dir())) {
      EXPECT_EQ(left.rfind("PWNED", 0), std::string::npos) << left;
    }
    EXPECT_NE(run.err().find("kesto: KSSYNC: " + std::string(SYNC_STAND_IN_BINARY) +
                             " ended with status 1\n"),
              std::string::npos)
        << run.err();
  }
  for (const std::string& name : directory_names(drive_)) {
    EXPECT_EQ(name.rfind("PWNED", 0), std::string::npos) << name;
  }
  ServerRun run(server("no-such-sync-program %f"));
  send_transmit(run, "d:\\DIARY.TXT", kDiary);
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(run, keep_alives).bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_NE(run.err().find("kesto: KSSYNC: no-such-sync-program cannot be started: No such file "
                           "or directory; the PC file is not synced\n"),
            std::string::npos)
      << run.err();
  EXPECT_NE(read_file(drive("DIARY.TXT")).find("Staff meeting"), std::string::npos);
}

// A program that never ends (and ignores SIGTERM) is asked to end after
// 120 s and killed 5 s later, with a keep-alive a second meanwhile, no more
// than tallymate allows for (kSyncKeepAlives); then the request ends as
// usual and the lock is free. The server's clock runs only in its waits
// here (clock=1), so the two minutes pass at once.
TEST_F(KssyncTest, AProgramThatHangsIsStoppedAtItsBound) {
  Hold hold(drive(".hold"));
  ServerRun run(server(stand_in("--ignore-term --hold " + drive(".hold") + " %f"), "clock=1"));
  send_transmit(run, "d:\\DIARY.TXT", kDiary);
  // The first keep-alive is answered once the stand-in holds (and ignores
  // SIGTERM): the server's clock does not move meanwhile.
  run.expect(kKeepAlive, "the first keep-alive");
  ASSERT_TRUE(hold.held());
  run.send_empty();
  int keep_alives = 1;
  const Received status = after_keep_alives(run, keep_alives);
  EXPECT_EQ(status.bytes, status_ok("TRANSMIT OK"));
  EXPECT_LE(keep_alives, kSyncKeepAlives);
  EXPECT_GE(keep_alives, kSyncPatienceMs / kSyncKeepAliveMs);
  EXPECT_TRUE(lock_is_free("DIARY.TXT"));
  EXPECT_EQ(run.finish(), 0);
  const std::string program = SYNC_STAND_IN_BINARY;
  EXPECT_NE(run.err().find("kesto: KSSYNC: " + program +
                           " still runs after 120 s: it is asked to end\n"
                           "kesto: KSSYNC: " +
                           program + " was ended by signal 9 (Killed)\n"),
            std::string::npos)
      << run.err();
  hold.release();
}

// A KSSYNC that breaks a rule is told at the start, and the server does not
// serve (status 2); an empty one is none.
TEST_F(KssyncTest, ABadKssyncStopsTheServerAtItsStart) {
  ServerOptions options = server("kesto-ical sync %f ~/cal; rm -rf ~");
  options.handshake = false;
  ServerRun bad(options);
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_EQ(bad.err(),
            "kesto: KSSYNC=kesto-ical sync %f ~/cal; rm -rf ~: a ; would need a shell; quote it "
            "or leave it out (at character 25); see kesto(1) for how KSSYNC is split into words\n");
  ServerRun none(server(" "));
  send_transmit(none, "d:\\DIARY.TXT", kDiary);
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(none, keep_alives).bytes, status_ok("TRANSMIT OK"));
  EXPECT_EQ(keep_alives, 0);
  EXPECT_EQ(none.finish(), 0);
  EXPECT_EQ(none.err(), "");
}

std::string items_text(const std::string& vdir) {
  std::string all;
  for (const std::string& name : directory_names(vdir)) {
    if (name.ends_with(".ics")) all += read_file(vdir + "/" + name);
  }
  return all;
}

// The real kesto-ical sync as KSSYNC, in one link session: TRANSMIT syncs
// the diary into the vdir (years shifted), an event made in the calendar
// and an entry removed on the handheld go across on the next TRANSMIT, and
// the RECEIVE that follows brings the calendar's event to the handheld.
TEST_F(KssyncTest, TheRealSyncBetweenTransmitAndReceive) {
  const std::string vdir = drive(".vdir");
  fs::create_directory(vdir);
  ServerRun run(server(std::string(KESTO_ICAL_BINARY) + " sync %f " + vdir + " --shift-years 28"));
  send_transmit(run, "d:\\DIARY.TXT", kDiary);
  int keep_alives = 0;
  EXPECT_EQ(after_keep_alives(run, keep_alives).bytes, status_ok("TRANSMIT OK"));
  run.send_empty();
  std::string items = items_text(vdir);
  EXPECT_NE(items.find("DTSTART:20260312T090000"), std::string::npos) << items;
  EXPECT_NE(items.find("SUMMARY:Dentist"), std::string::npos) << items;

  write_file(vdir + "/lunch.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
             "UID:lunch@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260314T123000\r\n"
             "DURATION:PT1H\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  send_transmit(run, "d:\\DIARY.TXT", {kDiary[1]});  // the meeting removed on the handheld
  EXPECT_EQ(after_keep_alives(run, keep_alives).bytes, status_ok("TRANSMIT OK"));
  run.send_empty();
  items = items_text(vdir);
  EXPECT_EQ(items.find("Staff meeting"), std::string::npos) << items;
  TransferOutcome received = receive(run, kText, "d:\\DIARY.TXT");
  ASSERT_TRUE(received.block_sent);
  EXPECT_EQ(received.block.bytes, block_of({kDiary[1], {98, 2, 13, 12, 30, 0, "Lunch"}}));
  EXPECT_EQ(received.status.bytes, status_ok("RECEIVE OK"));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_NE(run.out().find("+ " + fs::canonical(drive_).string() +
                           "/DIARY.TXT  1998-03-14 [2026] "
                           "12:30  Lunch"),
            std::string::npos)
      << run.out();
}

}  // namespace
}  // namespace kesto::testing
