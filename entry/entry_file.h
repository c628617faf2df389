// A PC file seen as entries: what TRANSMIT, RECEIVE and MERGE read entries
// from and write them to, whatever the file's kind. Each kind's object owns
// its open file; destroying one that was opened for writing and not
// committed abandons the new file, so the old one stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "entry/block.h"
#include "link/status.h"

namespace kesto {

class EntryFile {
 public:
  virtual ~EntryFile() = default;

  // Reads the next line or record. At the end of the file: at_end, ok (the
  // file is closed then). Otherwise the block keeps its reserve and gets the
  // entry that the input gives, if any. A failed read, a failed growth or a
  // report that ends the request: its status.
  virtual Status append_next_entry(BlockBuilder& block, bool& at_end) = 0;

  // Writes one entry. A failed write: its status, and the file is gone.
  virtual Status write_entry(const std::uint8_t* entry) = 0;

  // Closes the file: a file written takes the old one's place, a file
  // checked is let go. ok, or the close's failure.
  virtual Status commit() = 0;
};

// Reads file to its end into a new block built by builder: its start, the
// entry of every line or record in file order, its end marker. ok, or the
// first failure (a read, the growth, a report that ends the reading); the
// file is then let go by its owner.
Status read_entry_file(EntryFile& file, BlockBuilder& builder);

// Called before the entry numbered number (from 1) is written; the server
// keeps the handheld's link alive there. A failure ends the writing.
using BeforeEntry = std::function<Status(std::size_t number)>;

// Writes the block's entries, as BlockWalker walks it (bounded by its size),
// to file, before_entry (when given) before each. ok, or the first failure;
// the file is not committed either way.
Status write_entry_file(EntryFile& file, std::span<const std::uint8_t> block,
                        const BeforeEntry& before_entry = nullptr);

}  // namespace kesto
