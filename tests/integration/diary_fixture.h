// Entries, blocks and status packets for the tests that play TRANSMIT,
// RECEIVE and MERGE against the real server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "tests/support/entries.h"

namespace kesto::testing {

// The integration tests' name for make_block (tests/support/entries.h).
inline Bytes block_of(const std::vector<Entry>& entries, bool end_marker = true) {
  return make_block(entries, end_marker);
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
