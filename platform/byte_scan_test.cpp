#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesto {
namespace {

std::size_t first_of_either(const std::vector<std::uint8_t>& bytes, std::size_t count,
                            std::uint8_t a, std::uint8_t b) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == a || bytes[i] == b) return i;
  }
  return count;
}

// Every count up to three runs and a half, each byte of them (and the one
// just past the count, which must not be seen) in turn one of the two, the
// other or both further on: the offset is the first one's, within the count.
TEST(FindEither, FindsTheFirstOfTwoBytesWithinTheCountOnly) {
  constexpr std::uint8_t kA = 0x7E;
  constexpr std::uint8_t kB = 0x0A;
  for (std::size_t count = 0; count <= 56; ++count) {
    for (std::size_t at = 0; at <= count; ++at) {
      for (const std::uint8_t first : {kA, kB}) {
        std::vector<std::uint8_t> bytes(count + 1, 'x');
        bytes[at] = first;
        if (at + 3 < bytes.size()) bytes[at + 3] = first == kA ? kB : kA;
        EXPECT_EQ(find_either(bytes.data(), count, kA, kB), first_of_either(bytes, count, kA, kB))
            << "count " << count << ", at " << at;
      }
    }
    const std::vector<std::uint8_t> none(count + 1, 0xFF);
    EXPECT_EQ(find_either(none.data(), count, kA, kB), count);
  }
  // The same byte twice is a look for one.
  const std::vector<std::uint8_t> tab{'a', 'b', '\t', 'c'};
  EXPECT_EQ(find_either(tab.data(), tab.size(), '\t', '\t'), 2u);
}

}  // namespace
}  // namespace kesto
