// A PC file seen as entries: what TRANSMIT, RECEIVE and MERGE read entries
// from and write them to, whatever the file's kind. Each kind's object owns
// its open file; destroying one that was opened for writing and not
// committed abandons the new file, so the old one stays as it was.
#pragma once

#include <cstdint>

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

}  // namespace kesto
