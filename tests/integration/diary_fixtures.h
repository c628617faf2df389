// Entries, blocks and status packets for the tests that play TRANSMIT,
// RECEIVE and MERGE against the real server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/peer.h"

namespace kesto::testing {

struct Entry {
  std::uint8_t year, month, day, hour, minute, alarm;
  std::string text;
  bool operator==(const Entry&) const = default;
};

inline Bytes block_of(const std::vector<Entry>& entries, bool end_marker = true) {
  Bytes block;
  for (const Entry& e : entries) {
    block.push_back(static_cast<std::uint8_t>(e.text.size()));
    block.insert(block.end(), {e.year, e.month, e.day, e.hour, e.minute, e.alarm});
    block.insert(block.end(), e.text.begin(), e.text.end());
  }
  if (end_marker) block.push_back(0);
  return block;
}

// The records of a well-formed block; an empty vector for a damaged one.
inline std::vector<Entry> entries_of(const Bytes& block) {
  std::vector<Entry> entries;
  std::size_t p = 0;
  while (p < block.size() && block[p] != 0) {
    const std::size_t length = block[p];
    if (p + 7 + length > block.size()) return {};
    const auto* text = reinterpret_cast<const char*>(block.data() + p + 7);
    entries.push_back(Entry{block[p + 1], block[p + 2], block[p + 3], block[p + 4], block[p + 5],
                            block[p + 6], std::string(text, length)});
    p += 7 + length;
  }
  return entries;
}

// The 35-byte status packet with its two 16-character lines.
inline Bytes status_packet(const std::string& line1, const std::string& line2) {
  Bytes packet{34, 12, 16};
  for (const std::string& line : {line1, line2}) {
    std::string padded = line;
    padded.resize(16, ' ');
    packet.insert(packet.end(), padded.begin(), padded.end());
  }
  return packet;
}

inline Bytes status_ok(const std::string& completion) {
  return status_packet(completion, "press space key");
}

// The worked example of the text diary format.
inline std::vector<Entry> worked_example() {
  return {{87, 2, 11, 9, 0, 0, "Staff meeting"},
          {87, 2, 11, 12, 30, 1, "Budget review"},
          {87, 2, 11, 15, 0, 16, "Dentist"},
          {87, 2, 12, 10, 30, 0, "Call the bank"}};
}

// The worked example as written under the C locale (day first, "-").
inline const std::string kWorkedExampleFile =
    "12-03-87 Thu\r\n"
    "  09:00 Staff meeting\r\n"
    "  12:30 Budget review(A)\r\n"
    "  15:00 Dentist(A)15\r\n"
    "13-03-87 Fri\r\n"
    "  10:30 Call the bank\r\n";

}  // namespace kesto::testing
