// The 223-byte menu block as the handheld expects it, built from its
// counted items independently of the server's text units.
#pragma once

#include <cstdint>
#include <vector>

namespace kesto::testing {

std::vector<std::uint8_t> expected_menu_block();

}  // namespace kesto::testing
