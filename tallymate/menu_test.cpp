/*
 * Compares the parser's result with the words expected from a server, then damages copies of that
 * same block in one place each and expects a refusal with the exact message. The good block is 223
 * bytes, 135 of groups and 88 of texts, and the damaged positions are offsets into it. The last
 * test maps abort codes to words through a parsed block.
 */
#include "tallymate/menu.h"

#include <gtest/gtest.h>

#include "link/protocol.h"
#include "tests/support/menu_block.h"

namespace kesto::tallymate {
namespace {

TEST(MenuBlock, GroupsAndTextsOfTheServersBlock) {
  std::string error;
  const auto menu = parse_menu_block(kesto::testing::expected_menu_block(), error);
  ASSERT_TRUE(menu) << error;
  using Items = std::vector<std::string>;
  // The order matters as much as the words, since the items are reached by the enum values of
  // menu.h.
  EXPECT_EQ(menu->groups, (std::vector<Items>{{"MERGE", "TRANSMIT", "RECEIVE", "DEFAULTS", "QUIT"},
                                              {"TALLYMATE", "PC"},
                                              {"CURRENT", "SAVED"},
                                              {"TALLYMATE", "PC", "BOTH"},
                                              {"ZENTA", "SIDEKICK"}}));
  EXPECT_EQ(menu->texts, (Items{"PC MEMORY FULL", "press space key", "PC DISK FULL",
                                "SERVER FAILURE", "INVALID DIARY", "FILE", "Saving..."}));
}

// Guards the copy built into the client: a change of the texts on one side alone fails here.
TEST(MenuBlock, TheStandardBlockIsTheOneEveryServerSends) {
  std::string error;
  const auto sent = parse_menu_block(kesto::testing::expected_menu_block(), error);
  ASSERT_TRUE(sent) << error;
  EXPECT_EQ(standard_menu_block().groups, sent->groups);
  EXPECT_EQ(standard_menu_block().texts, sent->texts);
}

TEST(MenuBlock, DamagedBlocksAreRefused) {
  const Bytes good = kesto::testing::expected_menu_block();
  struct Case {
    const char* what;
    Bytes block;
    const char* error;
  };
  // The size is checked before anything is read, so the message names the sizes and no group.
  Bytes short_block(good.begin(), good.end() - 1);
  Bytes long_group = good;
  // The group would end at 201, so byte 200 would have to be its closing zero, and a letter of
  // "INVALID DIARY" stands there.
  long_group[0] = 200;  // group 1 claims more than the block
  Bytes bad_item = good;
  // The first item would take bytes 2 to 41, and the zeros looked for at 42 and 43 are letters of
  // "QUIT".
  bad_item[1] = 40;  // the first item's length runs over the group's end
  Bytes missing_zeros = good;
  // Byte 0 is the group's length, byte 1 the item's and bytes 2 to 6 the word, so this is byte 7.
  missing_zeros[1 + 1 + 5] = 'x';  // a byte after "MERGE" that should be 0
  Bytes long_text = good;
  // The length byte of "FILE" is at 208: 208 + 1 + 60 is 269, past the 223 bytes of the block.
  long_text[208] = 60;  // "FILE" claims more than is left
  const Case cases[] = {
      {"one byte short", short_block, "the menu block has 222 bytes, not 223"},
      {"group longer than the block", long_group, "menu group 1 is damaged"},
      {"item longer than its group", bad_item, "menu group 1 is damaged"},
      {"no zeros after an item", missing_zeros, "menu group 1 is damaged"},
      {"text past the end", long_text, "menu text 6 is damaged"},
  };
  for (const Case& c : cases) {
    // Makes sure that the cases other than the short one have the right size, or they would be
    // refused for that and not test the lengths.
    ASSERT_EQ(c.block.size() == kMenuBlockSize, std::string(c.what) != "one byte short");
    // A new string for each case, so that a message left from the case before cannot satisfy the
    // check.
    std::string error;
    EXPECT_EQ(parse_menu_block(c.block, error), std::nullopt) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(MenuBlock, AbortWordsForEveryCode) {
  std::string error;
  const auto menu = parse_menu_block(kesto::testing::expected_menu_block(), error);
  ASSERT_TRUE(menu);
  // The last three are codes without words of their own: they must fall to the general failure, 0
  // included.
  const std::pair<std::int16_t, const char*> cases[] = {
      {ABORT_OUT_OF_MEMORY, "PC MEMORY FULL"},
      {ABORT_DISK_FULL, "PC DISK FULL"},
      {ABORT_DIARY_ERRORS, "INVALID DIARY"},
      {ABORT_FILE_CANNOT_OPEN, "FILE"},
      {ABORT_FILE_FAILED, "FILE"},
      {-5, "SERVER FAILURE"},
      {0, "SERVER FAILURE"},
      {7, "SERVER FAILURE"},
  };
  for (const auto& [code, words] : cases) EXPECT_EQ(abort_words(*menu, code), words) << code;
}

}  // namespace
}  // namespace kesto::tallymate
