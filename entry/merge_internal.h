// The merge's own helpers, open to its tests.
#pragma once

#include <cstdint>
#include <span>

namespace kesto {

// True when s occurs in t (s not empty), folding a..z to A..Z only.
bool text_contains(std::span<const std::uint8_t> t, std::span<const std::uint8_t> s);

}  // namespace kesto
