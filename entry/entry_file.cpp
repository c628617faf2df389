/*
 * Copies entries one at a time between an EntryFile and an entry block, in either direction, and
 * stops at the first status that is not ok. Neither direction commits the file.
 */
#include "entry/entry_file.h"

#include "entry/entry.h"

namespace kesto {

Status read_entry_file(EntryFile& file, BlockBuilder& builder) {
  if (Status s = builder.start(); !s.ok()) return s;
  for (bool at_end = false; !at_end;) {
    if (Status s = file.append_next_entry(builder, at_end); !s.ok()) return s;
  }
  builder.finish();
  return Status{};
}

Status write_entry_file(EntryFile& file, std::span<const std::uint8_t> block,
                        const BeforeEntry& before_entry) {
  std::size_t number = 0;
  for (BlockWalker walker(block.data(), block.size()); !walker.at_end(); walker.next()) {
    // The pre-increment hands the first entry number 1, and a failing callback ends the loop
    // before that entry is written.
    if (before_entry) {
      if (Status s = before_entry(++number); !s.ok()) return s;
    }
    if (Status s = file.write_entry(walker.entry()); !s.ok()) return s;
  }
  return Status{};
}

}  // namespace kesto
