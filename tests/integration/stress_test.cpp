// Many handhelds at once on one socket unit: systemd-socket-activate starts a
// server for each connection, and 50 tallymate clients, half of them MERGE
// to the PC and half TRANSMIT, each with entries of its own, all write one
// PC file at the same time. Afterwards the file and its numbered backups are
// the versions of a run in which the requests took turns: the oldest the
// file as it was, each later one either exactly one TRANSMIT's diary or the
// version before it with exactly one MERGE's entries added, one version for
// each client that was told its request succeeded, without a gap; and no
// file of a replacement and no lock file is left. The figures are printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kClients = 50;
constexpr int kEntriesEach = 3;
constexpr auto kPatience = std::chrono::seconds(60);

const char* const kActivate = "/usr/bin/systemd-socket-activate";
const std::string kSeedFile = "01-01-90 Mon\r\n  08:00 Seed\r\n";

// Client c's entries: each on a half hour of its own, with texts "Cnn En".
std::vector<Entry> entries_of(int client) {
  std::vector<Entry> entries;
  for (int n = 0; n < kEntriesEach; ++n) {
    char text[32];
    std::snprintf(text, sizeof text, "C%02d E%d", client, n + 1);
    entries.push_back(Entry{90, static_cast<std::uint8_t>(1 + client / 28),
                            static_cast<std::uint8_t>(client % 28),
                            static_cast<std::uint8_t>(9 + 2 * n), 0, 0, text});
  }
  return entries;
}

bool is_merge(int client) {
  return client % 2 == 0;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& directory, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(120);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The entry texts of a text diary file, in file order.
std::set<std::string> texts_of(const std::string& file) {
  std::set<std::string> texts;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 8 && line.compare(0, 2, "  ") == 0) texts.insert(line.substr(8));
  }
  return texts;
}

std::set<std::string> texts_of(const std::vector<Entry>& entries) {
  std::set<std::string> texts;
  for (const Entry& e : entries) texts.insert(e.text);
  return texts;
}

// Which client's request made version `newer` from `older`: a TRANSMIT's
// diary alone, or a MERGE's entries added to the older one. nullopt when it
// is neither (a change lost or mixed in).
std::optional<int> author_of(const std::set<std::string>& older,
                             const std::set<std::string>& newer) {
  for (int client = 0; client < kClients; ++client) {
    const std::set<std::string> own = texts_of(entries_of(client));
    if (!is_merge(client) && newer == own) return client;
    if (is_merge(client) && !older.count(*own.begin())) {
      std::set<std::string> merged = older;
      merged.insert(own.begin(), own.end());
      if (newer == merged) return client;
    }
  }
  return std::nullopt;
}

TEST(Stress, FiftyClientsOnOneSocketUnitWriteOnePcFileInTurn) {
  if (access(kActivate, X_OK) != 0) {
    GTEST_FAIL() << kActivate << " is missing: the Debian package systemd has it";
  }
  TempDir home;
  const std::string pc = home.path() + "/pc";
  const std::string runtime = home.path() + "/run";
  fs::create_directory(pc);
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  write_file(pc + "/M.TXT", kSeedFile);
  const std::string socket = runtime + "/kesto.sock";

  // The servers are the activator's children; made ours when it ends, they
  // can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::vector<std::string> clean_env = {"PATH=/usr/bin:/bin", "LC_ALL=C",
                                              "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home.path()};
  const pid_t activator =
      spawn({kActivate, "--listen=" + socket, "--accept", "-E", "KSLINK=fd:3", "-E", "KSBACKUPS=99",
             "-E", "XDG_RUNTIME_DIR=" + runtime, "-E", "LC_ALL=C", KESTO_BINARY},
            clean_env, pc, home.path() + "/servers.log");
  ASSERT_GT(activator, 0);
  ASSERT_TRUE(wait_for_path(socket, kPatience));  // the activator has bound it

  const auto start = std::chrono::steady_clock::now();
  std::map<pid_t, int> clients;
  for (int client = 0; client < kClients; ++client) {
    const std::string store = home.path() + "/store" + std::to_string(client);
    const Bytes block = block_of(entries_of(client));
    write_file(store, std::string(block.begin(), block.end()));
    std::vector<std::string> args = {TALLYMATE_BINARY, "-q", "--diary", store, "--link",
                                     "unix:" + socket};
    if (is_merge(client)) {
      args.insert(args.end(), {"merge", "M.TXT", "--to", "pc"});
    } else {
      args.insert(args.end(), {"transmit", "M.TXT"});
    }
    clients[spawn(args, clean_env, home.path(), home.path() + "/client" + std::to_string(client))] =
        client;
  }
  std::set<int> stored;
  for (std::size_t waited = 0; waited < clients.size(); ++waited) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    // The activator's servers, ours now, end too; only the clients count.
    if (const auto found = clients.find(pid); found != clients.end()) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) stored.insert(found->second);
    } else {
      --waited;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(activator, SIGTERM);
  waitpid(activator, nullptr, 0);
  while (waitpid(-1, nullptr, 0) > 0) {
  }

  // Oldest first: the last backup ... the first, the file itself.
  std::vector<std::string> versions;
  for (int n = static_cast<int>(stored.size()); n >= 1; --n) {
    const std::string backup = pc + "/M.TXT.~" + std::to_string(n) + "~";
    EXPECT_TRUE(file_exists(backup)) << "a gap in the backups at " << backup;
    versions.push_back(file_exists(backup) ? read_file(backup) : "");
  }
  versions.push_back(read_file(pc + "/M.TXT"));
  EXPECT_EQ(versions.front(), kSeedFile) << "the oldest version is the file as it was";
  std::set<int> authors;
  for (std::size_t k = 1; k < versions.size(); ++k) {
    const std::optional<int> author = author_of(texts_of(versions[k - 1]), texts_of(versions[k]));
    EXPECT_TRUE(author.has_value()) << "version " << k << " is no request's own:\n" << versions[k];
    if (author) {
      EXPECT_TRUE(authors.insert(*author).second) << "client " << *author << " twice";
    }
  }
  EXPECT_EQ(authors, stored) << "every client told OK made one version, no other did";
  EXPECT_EQ(directory_names(pc).size(), stored.size() + 1) << "the file and its backups only";
  EXPECT_FALSE(fs::exists(pc + "/M.TXT.~" + std::to_string(stored.size() + 1) + "~"));
  for (const std::string& name : directory_names(pc)) {
    EXPECT_NE(name.rfind(".kesto-", 0), 0u) << name;
  }
  const std::string locks = runtime + "/kesto";
  if (fs::exists(locks)) {
    EXPECT_EQ(directory_names(locks), std::vector<std::string>{}) << "lock files left";
  }
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kClients))
      << "clients that failed:\n"
      << read_file(home.path() + "/servers.log");
  std::cout << "stress: " << kClients << " clients (" << (kClients + 1) / 2 << " MERGE to the PC, "
            << kClients / 2 << " TRANSMIT) on one socket unit, " << kClients * kEntriesEach
            << " entries, " << stored.size() << " told stored, " << versions.size()
            << " versions checked (the file and " << versions.size() - 1 << " backups), in "
            << seconds << " s\n";
}

}  // namespace
}  // namespace kesto::testing
