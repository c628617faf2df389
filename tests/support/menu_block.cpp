/*
 * Builds the expected block byte by byte: five menu groups come first, then seven single texts
 * that carry only a length byte.
 */
#include "tests/support/menu_block.h"

#include <cstring>
#include <initializer_list>

namespace kesto::testing {

std::vector<std::uint8_t> expected_menu_block() {
  std::vector<std::uint8_t> block;
  const auto counted = [](std::vector<std::uint8_t>& to, const char* text) {
    to.push_back(static_cast<std::uint8_t>(std::strlen(text)));
    to.insert(to.end(), text, text + std::strlen(text));
  };
  // A group: its length byte, then items each followed by two zero bytes,
  // then its closing zero byte.
  const auto group = [&](std::initializer_list<const char*> items) {
    std::vector<std::uint8_t> g;
    for (const char* item : items) {
      counted(g, item);
      g.push_back(0);
      g.push_back(0);
    }
    g.push_back(0);
    // The length byte counts the closing zero but not itself: for CURRENT and SAVED, 7 + 5
    // characters, 3 more per item and 1 to close give 20 - 1 = 19.
    block.push_back(static_cast<std::uint8_t>(g.size()));
    block.insert(block.end(), g.begin(), g.end());
  };
  group({"MERGE", "TRANSMIT", "RECEIVE", "DEFAULTS", "QUIT"});
  group({"TALLYMATE", "PC"});
  group({"CURRENT", "SAVED"});
  group({"TALLYMATE", "PC", "BOTH"});
  group({"ZENTA", "SIDEKICK"});
  // These take 88 bytes after the groups' 135, which makes 223.
  for (const char* text : {"PC MEMORY FULL", "press space key", "PC DISK FULL", "SERVER FAILURE",
                           "INVALID DIARY", "FILE", "Saving..."}) {
    counted(block, text);
  }
  return block;
}

}  // namespace kesto::testing
