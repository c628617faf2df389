// The first of two byte values in a short run of bytes (a frame of the
// link, a line of a text file): sixteen bytes at a time where the processor
// has SSE2 (every x86-64), inline, without a call of the C library's, whose
// chosen versions on some processors use vector registers that the kernel
// then has to save at each switch between the server and its peer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kesto {

// The offset of the first byte among count that is a or b; count when
// there is none.
inline std::size_t find_either(const std::uint8_t* bytes, std::size_t count, std::uint8_t a,
                               std::uint8_t b) {
  std::size_t at = 0;
#if defined(__SSE2__)
  constexpr std::size_t kRun = 16;
  const __m128i want_a = _mm_set1_epi8(static_cast<char>(a));
  const __m128i want_b = _mm_set1_epi8(static_cast<char>(b));
  for (; count - at >= kRun; at += kRun) {
    const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(run, want_a), _mm_cmpeq_epi8(run, want_b));
    if (const int bits = _mm_movemask_epi8(hits); bits != 0) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
  }
#endif
  while (at < count && bytes[at] != a && bytes[at] != b) ++at;
  return at;
}

}  // namespace kesto
