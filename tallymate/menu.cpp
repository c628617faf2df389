/*
 * Takes the server's menu block apart with one position, p, that moves through the bytes: group_at
 * and counted_text each read at p and move it past what they accepted. parse_menu_block calls them
 * in the fixed order of the block and refuses it unless p ends exactly at its last byte. The
 * number of groups, items and texts is therefore certain in a parsed MenuBlock, and abort_words
 * indexes the texts without looking at their number.
 */
#include "tallymate/menu.h"

#include "link/protocol.h"
#include "texts/texts.h"

namespace kesto::tallymate {
namespace {

// A counted text at p, within end: the text, and p moved past it.
std::optional<std::string> counted_text(const Bytes& block, std::size_t& p, std::size_t end) {
  // There must be room for the length byte itself before it is read.
  if (p >= end) return std::nullopt;
  const std::size_t length = block[p];
  if (p + 1 + length > end) return std::nullopt;
  std::string text(block.begin() + static_cast<std::ptrdiff_t>(p + 1),
                   block.begin() + static_cast<std::ptrdiff_t>(p + 1 + length));
  // p moves only on success. For "MERGE" with its length byte at 1, the text is bytes 2 to 6 and p
  // becomes 7.
  p += 1 + length;
  return text;
}

// A group at p: its length byte counts the bytes up to and including its
// closing zero; each item is a counted text and two zero bytes.
std::optional<std::vector<std::string>> group_at(const Bytes& block, std::size_t& p) {
  if (p >= block.size()) return std::nullopt;
  // One past the closing zero: a length byte of 48 at position 0 gives 49, and the closing zero is
  // byte 48.
  const std::size_t end = p + 1 + block[p];
  // A length of 0 is refused first, since the length byte would otherwise pass for its own closing
  // zero. The end is checked before the byte in front of it is read.
  if (block[p] == 0 || end > block.size() || block[end - 1] != 0) return std::nullopt;
  std::vector<std::string> items;
  std::size_t q = p + 1;
  while (q < end - 1) {
    std::optional<std::string> item = counted_text(block, q, end - 1);
    // The room for the two zeros is tested before they are read, and the group's closing zero does
    // not count as one of them.
    if (!item || q + 2 > end - 1 || block[q] != 0 || block[q + 1] != 0) return std::nullopt;
    q += 2;
    items.push_back(std::move(*item));
  }
  p = end;
  return items;
}

}  // namespace

std::optional<MenuBlock> parse_menu_block(const Bytes& block, std::string& error) {
  if (block.size() != kMenuBlockSize) {
    error = "the menu block has " + std::to_string(block.size()) + " bytes, not " +
            std::to_string(kMenuBlockSize);
    return std::nullopt;
  }
  MenuBlock menu;
  std::size_t p = 0;
  for (std::size_t g = 0; g < kMenuGroups; ++g) {
    std::optional<std::vector<std::string>> items = group_at(block, p);
    // The item count is checked here so that later code can index a group by its item number.
    if (!items || items->size() != kGroupItems[g]) {
      error = "menu group " + std::to_string(g + 1) + " is damaged";
      return std::nullopt;
    }
    menu.groups.push_back(std::move(*items));
  }
  for (std::size_t t = 0; t < kMenuTexts; ++t) {
    std::optional<std::string> text = counted_text(block, p, block.size());
    if (!text) {
      error = "menu text " + std::to_string(t + 1) + " is damaged";
      return std::nullopt;
    }
    menu.texts.push_back(std::move(*text));
  }
  // The right size alone does not prove the block: lengths that are too small would leave bytes
  // over here.
  if (p != block.size()) {
    error = "the menu block has " + std::to_string(block.size() - p) + " bytes too many";
    return std::nullopt;
  }
  return menu;
}

const MenuBlock& standard_menu_block() {
  // Built at the first call and kept until the program ends, so the reference stays valid. The
  // result is dereferenced at once, so the first text unit must begin with a block that parses.
  static const MenuBlock block = [] {
    const std::uint8_t* text_set = text_unit_bytes(1, nullptr);
    std::string unused;
    // The text units are checked as they are built: their block parses.
    return *parse_menu_block(Bytes(text_set, text_set + kMenuBlockSize), unused);
  }();
  return block;
}

// The result refers into menu, which must outlive it.
const std::string& abort_words(const MenuBlock& menu, std::int16_t code) {
  switch (code) {
    case ABORT_OUT_OF_MEMORY:
      return menu.texts[TEXT_MEMORY_FULL];
    case ABORT_DISK_FULL:
      return menu.texts[TEXT_DISK_FULL];
    case ABORT_DIARY_ERRORS:
      return menu.texts[TEXT_INVALID_DIARY];
    case ABORT_FILE_CANNOT_OPEN:
    case ABORT_FILE_FAILED:
      return menu.texts[TEXT_FILE];
    default:
      return menu.texts[TEXT_SERVER_FAILURE];
  }
}

}  // namespace kesto::tallymate
