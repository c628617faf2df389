// tallymate's store under several commands at once and under hostile
// limits: a command that changes the store holds its lock from its read to
// its replacement while readers go on; 40 parallel adds all arrive; a store
// or an exported calendar that is a symbolic link stays one; a file-size
// limit is a clear error that leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/tallymate_run.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr int kPatienceMs = 60000;  // for a child that should answer at once

// A tallymate running beside the test, its output on pipes.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          long file_size_limit = -1) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> strings{TALLYMATE_BINARY};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(file_size_limit),
                           static_cast<rlim_t>(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Running() {
    if (pid_ > 0 && status_ == -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Reads standard error until it holds text (true) or ends (false).
  bool err_shows(const std::string& text) {
    while (err_.find(text) == std::string::npos) {
      if (!read_some(err_fd_, err_)) return false;
    }
    return true;
  }
  // Waits for the end: the exit status, 128 + N after signal N.
  int finish() {
    while (read_some(out_fd_, out_)) {
    }
    while (read_some(err_fd_, err_)) {
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static bool read_some(int fd, std::string& to) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kPatienceMs) <= 0) {
      ADD_FAILURE() << "tallymate said nothing for " << kPatienceMs << " ms";
      return false;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    to.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
};

class TallymateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_directory("tallymate-store");
    diary_ = root_ + "/diary";
    env_ = clean_environment(root_);
    // The lock directory of the test and of every tallymate it starts.
    const std::string runtime = root_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    env_["XDG_RUNTIME_DIR"] = runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved != nullptr) saved_runtime_ = saved;
    had_runtime_ = saved != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    if (had_runtime_) {
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CommandResult tm(std::vector<std::string> args) {
    args.insert(args.begin(), {"--diary", diary_});
    return run_program(TALLYMATE_BINARY, args, env_, "", root_);
  }
  std::vector<Entry> stored() {
    const std::string s = read_file(diary_);
    return entries_of(Bytes(s.begin(), s.end()));
  }
  // The names in the store's directory but the lock directory.
  std::vector<std::string> names() {
    std::vector<std::string> all = directory_names(root_);
    std::erase(all, "run");
    return all;
  }

  std::string root_, diary_, saved_runtime_;
  bool had_runtime_ = false;
  std::map<std::string, std::string> env_;
};

const Entry kNine{88, 0, 14, 9, 0, 0, "nine"};
const Entry kTen{88, 0, 14, 10, 0, 0, "ten"};
const Entry kEleven{88, 0, 14, 11, 0, 0, "eleven"};

// Held at its lock: a diary add waits, and while it waits a listing goes on
// and a change with a short --timeout gives up; the block another holder
// wrote meanwhile is what the add reads once the lock is free.
TEST_F(TallymateStore, AChangeWaitsForTheLockAndStartsFromTheStoreAfterIt) {
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:00", "nine"}).status, 0);
  FileLock held;
  ASSERT_EQ(held.acquire_path(diary_, 0), LockResult::locked);
  Running add({"--diary", diary_, "diary", "add", "15-01-88", "10:00", "ten"}, env_);
  ASSERT_TRUE(add.err_shows("waiting for the diary " + diary_)) << add.err();

  // Readers take no lock; every command that changes the store waits for it,
  // here for 1 s only.
  const CommandResult list = tm({"diary"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "1  Fri 15-01-1988  09:00  nine\n");
  write_file(root_ + "/in.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nEND:VCALENDAR\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;  // 2: gave up waiting; else what the command does without a server
  };
  const Case cases[] = {
      {{"diary", "check"}, 0},
      {{"diary", "export", "-"}, 0},
      {{"--link", "nonsense", "transmit", "X.TXT"}, 3},
      {{"--link", "nonsense", "merge", "X.TXT", "--to", "pc"}, 3},
      {{"diary", "remove", "1"}, 2},
      {{"diary", "clear"}, 2},
      {{"diary", "import", root_ + "/in.ics"}, 2},
      {{"--link", "nonsense", "receive", "X.TXT"}, 2},
      {{"--link", "nonsense", "merge", "X.TXT", "--to", "both"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--timeout", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = tm(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.err.find("still being changed") != std::string::npos, c.status == 2)
        << c.args[1] << " " << r.err;
  }

  // What the holder of the lock stores before it lets go.
  const Bytes theirs = make_block({kNine, kEleven});
  write_file(diary_, std::string(theirs.begin(), theirs.end()));
  held.release();
  EXPECT_EQ(add.finish(), 0) << add.err();
  EXPECT_EQ(add.out(), "Added as entry 2 of 3.\n");
  EXPECT_EQ(stored(), (std::vector<Entry>{kNine, kTen, kEleven}));
  EXPECT_EQ(names(), (std::vector<std::string>{"diary", "in.ics"}));
}

// The stress of many at once: 40 parallel adds of different entries all
// report success and are all in the store, with nothing else left beside it.
TEST_F(TallymateStore, FortyParallelAddsAllArrive) {
  constexpr int kCommands = 40;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Running>> running;
  for (int i = 0; i < kCommands; ++i) {
    char time[24];
    std::snprintf(time, sizeof time, "%02d:%02d", i / 2, i % 2 * 30);
    running.push_back(std::make_unique<Running>(
        std::vector<std::string>{"--diary", diary_, "-q", "diary", "add", "15-01-88", time,
                                 "entry " + std::to_string(i)},
        env_));
  }
  int succeeded = 0;
  for (auto& r : running) {
    const int status = r->finish();
    EXPECT_EQ(status, 0) << r->err();
    succeeded += status == 0;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::vector<Entry> entries = stored();
  std::cout << "[ figures  ] " << kCommands << " parallel diary add: " << succeeded
            << " reported success, " << entries.size() << " entries stored, " << ms << " ms\n";
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCommands));
  for (int i = 0; i < kCommands; ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].text, "entry " + std::to_string(i));
  }
  EXPECT_EQ(names(), std::vector<std::string>{"diary"});
}

// A store and an exported calendar named through symbolic links: the links
// stay, the files they name get the change.
TEST_F(TallymateStore, SymbolicLinksStayAndTheirTargetsChange) {
  std::filesystem::create_directory(root_ + "/data");
  std::filesystem::create_symlink("data/real", diary_);
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:00", "nine"}).status, 0);
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "10:00", "ten"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(diary_));
  EXPECT_EQ(stored(), (std::vector<Entry>{kNine, kTen}));

  std::filesystem::create_symlink("data/cal.ics", root_ + "/cal.ics");
  write_file(root_ + "/data/cal.ics", "old");
  const CommandResult exported = tm({"diary", "export", root_ + "/cal.ics"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/cal.ics"));
  EXPECT_NE(read_file(root_ + "/data/cal.ics").find("SUMMARY:ten"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"cal.ics", "data", "diary"}));
  EXPECT_EQ(directory_names(root_ + "/data"), (std::vector<std::string>{"cal.ics", "real"}));
}

// Past the file-size limit (ulimit -f 0) a change of the store and an export
// fail with a clear message and exit 2, leaving the old files and no
// temporary file, instead of dying of SIGXFSZ.
TEST_F(TallymateStore, AFileSizeLimitIsAClearErrorAndLeavesNothing) {
  ASSERT_EQ(tm({"diary", "add", "15-01-88", "09:00", "nine"}).status, 0);
  const std::string before = read_file(diary_);
  write_file(root_ + "/cal.ics", "old");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"diary", "add", "15-01-88", "10:00", "ten"}, "cannot write the diary"},
      {{"diary", "clear"}, "cannot write the diary"},
      {{"diary", "export", root_ + "/cal.ics"}, "cannot be written"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--diary", diary_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Running r(args, env_, 0);
    EXPECT_EQ(r.finish(), 2) << c.args[1] << r.err();
    EXPECT_NE(r.err().find(c.message), std::string::npos) << r.err();
    EXPECT_NE(r.err().find("file-size limit"), std::string::npos) << r.err();
    EXPECT_EQ(read_file(diary_), before);
    EXPECT_EQ(read_file(root_ + "/cal.ics"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"cal.ics", "diary"}));
  }
}

}  // namespace
}  // namespace kesto::testing
