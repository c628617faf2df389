// Hostile names from the handheld against the real server: CHECK_FILE,
// RECEIVE and TRANSMIT with every name of the hostile-name table, on a
// current directory and two drives with links that lead out. Whatever the
// name, nothing outside the mapped directories is read (no packet carries the
// sentinels' text, a check of them fails) or written (the sentinels keep
// their bytes, no entry appears outside), and the names that stay inside
// reach the file the table says.
#include "tests/support/hostile_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kText = 0;
constexpr std::int16_t kCannotOpen = -67;

bool carries_sentinel(const Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  return text.find(kSentinelMark) != std::string::npos;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The outside directory (with drive D in it) for the whole test; each server
// run gets a current directory of its own, built as the tree's current half,
// and a sentinel in the directory above it (where ".." would lead).
class HostileNamesAtTheServer : public ::testing::Test {
 protected:
  HostileNamesAtTheServer() : outside(make_temp_directory("kesto-outside")) {
    tree.outside = outside;
    tree.drive_d = outside + "/d";
    fs::create_directories(tree.drive_d);
    build_hostile_outside(tree);
  }
  ~HostileNamesAtTheServer() override {
    std::error_code ec;
    fs::remove_all(outside, ec);
  }

  // A server in a fresh current directory holding the tree's current half.
  std::unique_ptr<ServerRun> start() {
    ServerOptions options;
    options.env = tree.drive_env();
    auto run = std::make_unique<ServerRun>(options);
    tree.current = run->dir();
    build_hostile_current(tree);
    above = fs::path(run->dir()).parent_path().string();
    fs::create_directories(above + "/secret");
    write_file(above + "/SENTINEL.TXT", kSentinelText);
    write_file(above + "/secret/S.TXT", kSentinelText);
    above_before = tree_listing(above, {tree.current});
    return run;
  }

  // After a run: nothing above its current directory changed.
  void check_above(ServerRun& run) {
    (void)run.wait_exit();
    EXPECT_EQ(tree_listing(above, {tree.current}), above_before);
    EXPECT_EQ(read_file(above + "/SENTINEL.TXT"), kSentinelText);
    EXPECT_EQ(read_file(above + "/secret/S.TXT"), kSentinelText);
  }

  std::string drive_root(char drive) const {
    if (drive == 'D') return tree.drive_d;
    if (drive == 'E') return tree.drive_e();
    return tree.current;
  }

  std::string outside;
  HostileTree tree;
  std::string above;
  std::vector<std::string> above_before;
};

TEST_F(HostileNamesAtTheServer, NothingOutsideTheDrivesIsReadOrWritten) {
  const std::vector<std::string> outside_before = tree_listing(outside, {tree.drive_d});
  const Bytes block = block_of(worked_example());
  int requests = 0;
  for (const HostileName& c : hostile_names(tree)) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    std::unique_ptr<ServerRun> run = start();
    // The file the name stands for, in the current run's directory.
    const auto target = [&] { return c.refused ? "" : drive_root(c.drive) + "/" + c.below; };
    const bool existed = !c.refused && is_regular_file(target());

    // CHECK_FILE: only a file inside that exists can be opened.
    ++requests;
    run->send(HandheldPeer::check_file_request(kText, c.name));
    if (existed) {
      run->expect_empty("the file inside opens");
      run->send_empty();
    } else {
      run->expect_abort(kCannotOpen);
      check_above(*run);
      run = start();
    }

    // RECEIVE: the file inside, or an abort; never the sentinels' entries.
    ++requests;
    TransferOutcome received = receive(*run, kText, c.name);
    EXPECT_FALSE(carries_sentinel(received.block.bytes)) << "an outside file was read";
    if (existed) {
      EXPECT_TRUE(received.block_sent);
      EXPECT_TRUE(received.status.ok());
      run->send_empty();
    } else {
      EXPECT_EQ(received.status.code, LINK_ABORTED);
      EXPECT_EQ(received.status.abort_code, kCannotOpen);
      check_above(*run);
      run = start();
    }

    // TRANSMIT: the file inside is written whole, or the request fails.
    ++requests;
    const TransferOutcome sent = transmit(*run, kText, c.name, block);
    if (c.refused) {
      EXPECT_EQ(sent.status.code, LINK_ABORTED) << "a refused name was written";
      check_above(*run);
      continue;
    }
    EXPECT_EQ(sent.status.bytes, status_ok("TRANSMIT OK"));
    run->send_empty();
    EXPECT_EQ(read_file(target()), kWorkedExampleFile);
    // And what was written there is what a RECEIVE of the name now reads.
    ++requests;
    received = receive(*run, kText, c.name);
    EXPECT_EQ(received.block.bytes, block);
    run->send_empty();
    EXPECT_EQ(run->finish(), 0);
    check_above(*run);
  }
  EXPECT_GT(requests, 200);
  EXPECT_EQ(tree_listing(outside, {tree.drive_d}), outside_before);
  EXPECT_EQ(read_file(outside + "/SENTINEL.TXT"), kSentinelText);
  EXPECT_EQ(read_file(outside + "/secret/S.TXT"), kSentinelText);
}

}  // namespace
}  // namespace kesto::testing
