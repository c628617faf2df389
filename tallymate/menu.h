// The menu block that the server sends for REQ_MENU_TEXTS, taken apart: five
// groups of counted items, then seven counted texts. Texts stay in code
// page 437.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handheld/peer.h"

namespace kesto::tallymate {

// The groups in the order of the block.
enum MenuGroup : std::size_t {
  GROUP_MAIN = 0,         // MERGE, TRANSMIT, RECEIVE, DEFAULTS, QUIT
  GROUP_DEFAULT = 1,      // which default: the handheld's name or the PC path
  GROUP_NAME_CHOICE = 2,  // CURRENT or SAVED
  GROUP_DESTINATION = 3,  // the MERGE destination, in the order of its codes
  GROUP_FILE_KIND = 4,    // the file kind, in the order of its codes
};
inline constexpr std::size_t kMenuGroups = 5;

// The items of the main group, in order.
enum MainItem : std::size_t { MAIN_MERGE, MAIN_TRANSMIT, MAIN_RECEIVE, MAIN_DEFAULTS, MAIN_QUIT };

// The texts after the groups, in order.
enum MenuText : std::size_t {
  TEXT_MEMORY_FULL = 0,  // "PC MEMORY FULL"
  TEXT_PRESS_KEY = 1,    // "press space key"
  TEXT_DISK_FULL = 2,    // "PC DISK FULL"
  TEXT_SERVER_FAILURE = 3,
  TEXT_INVALID_DIARY = 4,
  TEXT_FILE = 5,    // "FILE"
  TEXT_SAVING = 6,  // "Saving..."
};
inline constexpr std::size_t kMenuTexts = 7;

// How many items each group must have for the client to use it.
inline constexpr std::size_t kGroupItems[kMenuGroups] = {5, 2, 2, 3, 2};

struct MenuBlock {
  std::vector<std::vector<std::string>> groups;  // kMenuGroups groups
  std::vector<std::string> texts;                // kMenuTexts texts
};

// nullopt, with the reason in error, when the block is not kMenuBlockSize
// bytes or its lengths do not add up.
std::optional<MenuBlock> parse_menu_block(const Bytes& block, std::string& error);

// The menu block that every server sends, the same in all three languages:
// the first kMenuBlockSize bytes of the server's text sets (texts/). The
// words of an abort come from it when the session has not asked the server
// for its block.
const MenuBlock& standard_menu_block();

// The words for an abort code: 6 PC MEMORY FULL, -70 PC DISK FULL, 10 INVALID
// DIARY, -67 and -68 FILE, anything else SERVER FAILURE.
const std::string& abort_words(const MenuBlock& menu, std::int16_t code);

}  // namespace kesto::tallymate
