// The vdir: which files are items, their names from UIDs, and writes that
// leave nothing behind but the item.
#include "formats/ical/vdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "formats/ical/sync_state.h"
#include "tests/support/temp_dir.h"

namespace kesto::ical {
namespace {

TEST(Vdir, OnlyRegularIcsFilesThatAreNoDotfilesAreItems) {
  kesto::testing::TempDir dir;
  kesto::testing::write_file(dir.path() + "/b.ics", "B");
  kesto::testing::write_file(dir.path() + "/a.ics", "A");
  kesto::testing::write_file(dir.path() + "/displayname", "Diary");
  kesto::testing::write_file(dir.path() + "/color", "#ff0000");
  kesto::testing::write_file(dir.path() + "/.kesto-Ab12Cd", "half written");
  kesto::testing::write_file(dir.path() + "/.hidden.ics", "hidden");
  kesto::testing::write_file(dir.path() + "/big.ics", std::string(kMaxItemSize + 1, 'x'));
  std::filesystem::create_directory(dir.path() + "/dir.ics");
  std::filesystem::create_symlink("a.ics", dir.path() + "/link.ics");
  std::string error;
  std::optional<Vdir> vdir = Vdir::open(dir.path(), nullptr, error);
  ASSERT_TRUE(vdir.has_value()) << error;
  std::vector<VdirItemFile> items;
  std::vector<std::string> too_big;
  ASSERT_TRUE(vdir->list(items, too_big, error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "a.ics");
  EXPECT_EQ(items[0].hash, fnv1a(std::string_view("A")));
  EXPECT_TRUE(items[0].read);
  EXPECT_EQ(items[1].name, "b.ics");
  // A file whose bytes are known by its stamp is not read again.
  const std::string stamp_of_a = items[0].stamp;
  EXPECT_EQ(vdir->stamp("a.ics"), stamp_of_a);
  ASSERT_TRUE(
      vdir->list(items, too_big, error, [&](const std::string& name, const std::string& stamp) {
        return name == "a.ics" && stamp == stamp_of_a;
      }));
  EXPECT_FALSE(items[0].read);
  EXPECT_TRUE(items[1].read);
  // Its stamp changes with any write, whatever the bytes.
  kesto::testing::write_file(dir.path() + "/a.ics", "A");
  EXPECT_NE(vdir->stamp("a.ics"), stamp_of_a);
  EXPECT_EQ(too_big, std::vector<std::string>{"big.ics"});
  EXPECT_FALSE(is_item_name(std::string(kReplacementPrefix) + "x.ics"));
  EXPECT_FALSE(Vdir::open(dir.path() + "/displayname", nullptr, error).has_value());
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

// A vdir of thousands of items and, among them, files that are no items:
// the inode and size of each item file.
using InodeAndSize = std::map<std::string, std::pair<ino_t, off_t>>;
InodeAndSize large_vdir(const std::string& path) {
  InodeAndSize expected;
  for (int n = 0; n < 3001; ++n) {
    const std::string name = "item-" + std::to_string(n) + ".ics";
    kesto::testing::write_file(path + "/" + name, std::string(n % 7, 'x'));
    struct stat st {};
    EXPECT_EQ(stat((path + "/" + name).c_str(), &st), 0);
    expected[name] = {st.st_ino, st.st_size};
    if (n % 1000 == 500) {  // no items, among them
      std::filesystem::create_directory(path + "/dir-" + std::to_string(n) + ".ics");
      std::filesystem::create_symlink(name, path + "/link-" + std::to_string(n) + ".ics");
      kesto::testing::write_file(path + "/note-" + std::to_string(n), "not an item");
    }
  }
  return expected;
}

// A vdir of thousands of items is stat'ed by several threads, each a batch
// of the listing at a time: every item file is there once, with its own
// stat, and nothing else.
TEST(Vdir, EachItemOfALargeVdirHasItsOwnStat) {
  kesto::testing::TempDir dir;
  const InodeAndSize expected = large_vdir(dir.path());
  std::string error;
  std::optional<Vdir> vdir = Vdir::open(dir.path(), nullptr, error);
  ASSERT_TRUE(vdir.has_value()) << error;
  std::vector<Vdir::ItemStat> items;
  ASSERT_TRUE(vdir->stat_items(items, error)) << error;
  InodeAndSize listed;
  for (const Vdir::ItemStat& item : items) {
    EXPECT_TRUE(S_ISREG(item.st.st_mode)) << item.name;
    listed[item.name] = {item.st.st_ino, item.st.st_size};
  }
  EXPECT_EQ(items.size(), expected.size());
  EXPECT_EQ(listed, expected);
  std::vector<VdirItemFile> files;
  std::vector<std::string> too_big;
  ASSERT_TRUE(vdir->list(files, too_big, error)) << error;
  ASSERT_EQ(files.size(), expected.size());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  EXPECT_EQ(files.front().stamp, vdir->stamp(files.front().name));
  EXPECT_EQ(files.back().stamp, vdir->stamp(files.back().name));
}

// The look that keeps no list: the check is told of every item file of a
// large vdir once, with its own stat, whether it is given while the stats
// go on or after most are taken, and of nothing that is no item; the first
// file it fails is the answer.
TEST(Vdir, EachItemOfALargeVdirIsCheckedOnceWithItsOwnStat) {
  kesto::testing::TempDir dir;
  const InodeAndSize expected = large_vdir(dir.path());
  std::string error;
  std::optional<Vdir> vdir = Vdir::open(dir.path(), nullptr, error);
  ASSERT_TRUE(vdir.has_value()) << error;
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "the check given late" : "the check given at once");
    ItemStatsUnderWay stats(*vdir);
    if (late) {  // as long as the look's own stats: most are taken by now
      std::vector<Vdir::ItemStat> again;
      ASSERT_TRUE(vdir->stat_items(again, error)) << error;
    }
    std::mutex mutex;
    InodeAndSize checked;
    std::size_t calls = 0;
    const ItemStatsUnderWay::Checked result = stats.finish_checking(
        [&](const ItemStatsUnderWay::ItemLook& item) {
          const std::lock_guard hold(mutex);
          ++calls;
          checked[std::string(item.name)] = {item.st.st_ino, item.st.st_size};
          return item.stamp == stamp_text(item.st).view();
        },
        error);
    EXPECT_TRUE(result.whole) << error;
    EXPECT_TRUE(result.all_hold);
    EXPECT_EQ(result.items, expected.size());
    EXPECT_EQ(calls, expected.size());
    EXPECT_EQ(checked, expected);
  }
  ItemStatsUnderWay stats(*vdir);
  const ItemStatsUnderWay::Checked failed = stats.finish_checking(
      [](const ItemStatsUnderWay::ItemLook& item) { return item.name != "item-2999.ics"; }, error);
  EXPECT_TRUE(failed.whole);
  EXPECT_FALSE(failed.all_hold);
}

TEST(Vdir, NewItemsAreNamedByASafeFormOfTheirUid) {
  const struct {
    std::string uid, name;
  } cases[] = {
      {"0123abcd@kesto.invalid", "0123abcd@kesto.invalid.ics"},
      {"a/b c", "a%2Fb%20c.ics"},
      {".hidden", "%2Ehidden.ics"},
      {"../x", "%2E.%2Fx.ics"},
      {"", "kesto-cbf29ce484222325.ics"},
  };
  for (const auto& c : cases) EXPECT_EQ(item_file_name(c.uid, {}), c.name) << c.uid;
  EXPECT_EQ(item_file_name(std::string(300, 'u'), {}).substr(0, 6), "kesto-");
  EXPECT_EQ(item_file_name("x", {"x.ics", "x-2.ics"}), "x-3.ics");
}

TEST(Vdir, AWriteReplacesTheItemWholeAndLeavesNoOtherFile) {
  kesto::testing::TempDir dir;
  std::string error;
  std::optional<Vdir> vdir = Vdir::open(dir.path(), nullptr, error);
  ASSERT_TRUE(vdir.has_value());
  ASSERT_TRUE(vdir->write("a.ics", "first").ok());
  ASSERT_TRUE(vdir->write("a.ics", "second").ok());
  EXPECT_EQ(kesto::testing::directory_names(dir.path()), std::vector<std::string>{"a.ics"});
  std::string bytes;
  ASSERT_TRUE(vdir->read("a.ics", bytes, error));
  EXPECT_EQ(bytes, "second");
  EXPECT_EQ(vdir->remove("a.ics"), 0);
  EXPECT_TRUE(kesto::testing::directory_names(dir.path()).empty());
  EXPECT_EQ(vdir->remove("a.ics"), ENOENT);
}

}  // namespace
}  // namespace kesto::ical
