#include "link/frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTO_FCS_CLMUL 1
#endif

namespace kesto {
namespace {

constexpr std::uint16_t kFcsInitial = 0xFFFF;
constexpr std::uint16_t kFcsPolynomial = 0x8408;  // 0x1021 reflected
constexpr std::uint16_t kFcsFinalXor = 0xFFFF;

bool needs_escape(std::uint8_t byte) {
  return byte == kFrameFlag || byte == kFrameEscape;
}

std::uint8_t* put_escaped(std::uint8_t* out, std::uint8_t byte) {
  if (needs_escape(byte)) {
    *out++ = kFrameEscape;
    *out++ = static_cast<std::uint8_t>(byte ^ kFrameEscapeXor);
  } else {
    *out++ = byte;
  }
  return out;
}

// The FCS of RFC 1662 eight bytes at a time ("slicing by 8"): table 0
// holds, for every value of the low byte of (fcs ^ byte), what its eight
// shifts leave; table k the same for a byte that has k more bytes after it
// in the group of eight, whose shifts it goes through as well.
using FcsTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr FcsTables make_fcs_tables() {
  FcsTables tables{};
  for (unsigned value = 0; value < 256; ++value) {
    auto fcs = static_cast<std::uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (fcs & 1u) != 0;
      fcs = static_cast<std::uint16_t>(fcs >> 1);
      if (low) fcs = static_cast<std::uint16_t>(fcs ^ kFcsPolynomial);
    }
    tables[0][value] = fcs;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      const std::uint16_t before = tables[k - 1][value];
      tables[k][value] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}

constexpr FcsTables kFcsTables = make_fcs_tables();

std::uint16_t fcs_add(std::uint16_t fcs, std::uint8_t byte) {
  return static_cast<std::uint16_t>((fcs >> 8) ^ kFcsTables[0][(fcs ^ byte) & 0xFF]);
}

// The FCS carried on over length bytes by the tables (without the final XOR).
std::uint16_t fcs_add_all_by_tables(std::uint16_t fcs, const std::uint8_t* bytes,
                                    std::size_t length) {
  const auto& t = kFcsTables;
  for (; length >= 8; bytes += 8, length -= 8) {
    // The register takes the first two bytes; the other six come in whole.
    const auto low = static_cast<std::uint8_t>((fcs ^ bytes[0]) & 0xFF);
    const auto high = static_cast<std::uint8_t>(((fcs >> 8) ^ bytes[1]) & 0xFF);
    fcs = static_cast<std::uint16_t>(t[7][low] ^ t[6][high] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
                                     t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
                                     t[0][bytes[7]]);
  }
  for (std::size_t i = 0; i < length; ++i) fcs = fcs_add(fcs, bytes[i]);
  return fcs;
}

#if KESTO_FCS_CLMUL
// The FCS by carry-less multiplication, sixteen bytes at a time, with no
// table to bring back into the cache after each wait for the link. The FCS
// is the remainder of the message times x^16 modulo P = x^16 + x^12 + x^5 + 1,
// taken bit-reflected: the first bit is the highest power. Sixteen bytes
// loaded little-endian are then a polynomial A whose low quadword holds its
// powers x^127..x^64 (the quadword H) and the high one x^63..x^0 (L), and
// A x^n = H x^(n+64) + L x^n. So a group is folded into the next one n bits
// on by multiplying H and L by x^(n+64) and x^n modulo P (each product a
// quadword times 16 bits: it fits the 128 bits) and adding the group there;
// what is left congruent to the whole message is sixteen bytes, whose FCS
// the tables take. A multiplication of reflected quadwords gives the
// product times x (bit k of the result stands for x^(126-k), not
// x^(127-k)), so each factor is x^(m-1) modulo P for x^m.

// x^n modulo P, bit d standing for x^d.
constexpr std::uint16_t x_power_mod_p(unsigned n) {
  std::uint32_t remainder = 1;
  for (unsigned i = 0; i < n; ++i) {
    remainder <<= 1;
    if ((remainder & 0x10000u) != 0) remainder ^= 0x11021u;
  }
  return static_cast<std::uint16_t>(remainder);
}

// The factor for x^n as a reflected quadword: x^d at bit 63 - d.
constexpr std::uint64_t fold_factor(unsigned n) {
  const std::uint16_t remainder = x_power_mod_p(n - 1);
  std::uint64_t factor = 0;
  for (unsigned d = 0; d < 16; ++d) {
    if ((remainder >> d & 1u) != 0) factor |= std::uint64_t{1} << (63 - d);
  }
  return factor;
}

constexpr unsigned kGroupBits = 128;
constexpr std::size_t kGroup = kGroupBits / 8;
constexpr std::size_t kLanes = 4;  // groups folded side by side

// sum moved on by the factors' bits (H times the low factor, L times the
// high one), plus next.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i sum, __m128i factors,
                                                           __m128i next) {
  const __m128i of_h = _mm_clmulepi64_si128(sum, factors, 0x00);
  const __m128i of_l = _mm_clmulepi64_si128(sum, factors, 0x11);
  return _mm_xor_si128(_mm_xor_si128(of_h, of_l), next);
}

// The factors of a fold n bits on: for H in the low quadword, for L in the
// high one.
template <unsigned n>
__attribute__((target("pclmul,sse2"))) __m128i factors_for() {
  constexpr std::uint64_t kForHigh = fold_factor(n + 64);
  constexpr std::uint64_t kForLow = fold_factor(n);
  return _mm_set_epi64x(static_cast<long long>(kForLow), static_cast<long long>(kForHigh));
}

// Zero bytes before a message leave its FCS from a zero register as it is,
// so the message is taken behind as many as make it whole groups; the
// register goes into its first two bytes, as the tables take it. The
// first two groups are put together in a buffer, the others are read
// where they lie. REQUIRES: length >= kLanes * kGroup.
__attribute__((target("pclmul,sse2"))) std::uint16_t fcs_add_all_by_clmul(std::uint16_t fcs,
                                                                          const std::uint8_t* bytes,
                                                                          std::size_t length) {
  const std::size_t pad = (kGroup - length % kGroup) % kGroup;
  // Two groups' worth copied whole behind the pad (a copy of a fixed size,
  // done inline); only the first two groups of the buffer are read.
  alignas(16) std::uint8_t head[3 * kGroup] = {};
  std::memcpy(head + pad, bytes, 2 * kGroup);
  head[pad] = static_cast<std::uint8_t>(head[pad] ^ (fcs & 0xFF));
  head[pad + 1] = static_cast<std::uint8_t>(head[pad + 1] ^ (fcs >> 8));
  const std::size_t groups = (length + pad) / kGroup;
  const auto group = [&](std::size_t g) {
    const std::uint8_t* at = g < 2 ? head + g * kGroup : bytes + g * kGroup - pad;
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i lanes[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = group(i);
  std::size_t g = kLanes;
  const __m128i across = factors_for<kLanes * kGroupBits>();
  for (; groups - g >= kLanes; g += kLanes) {
    for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = fold(lanes[i], across, group(g + i));
  }
  const __m128i onward = factors_for<kGroupBits>();
  __m128i sum = lanes[0];
  for (std::size_t i = 1; i < kLanes; ++i) sum = fold(sum, onward, lanes[i]);
  for (; g < groups; ++g) sum = fold(sum, onward, group(g));
  alignas(16) std::uint8_t rest[kGroup];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), sum);
  return fcs_add_all_by_tables(0, rest, kGroup);
}

bool has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}
#endif

// The FCS carried on over length bytes (without the final XOR).
std::uint16_t fcs_add_all(std::uint16_t fcs, const std::uint8_t* bytes, std::size_t length) {
#if KESTO_FCS_CLMUL
  if (length >= kLanes * kGroup && has_clmul()) return fcs_add_all_by_clmul(fcs, bytes, length);
#endif
  return fcs_add_all_by_tables(fcs, bytes, length);
}

// The bytes that the encoder looks at at once for a flag or an escape.
constexpr std::size_t kRun = 16;

// Whether one of the kRun bytes may need an escape: with SSE2 (every x86-64
// has it) the flag and the escape are looked for in all sixteen at once;
// elsewhere eight at a time in a word, where a byte of 0x7C..0x7F (the flag
// and the escape among them) is one that, with its two lowest bits set, is
// 0x7F: a zero byte of the XOR with 0x7F.
bool run_may_need_escape(const std::uint8_t* bytes) {
#if defined(__SSE2__)
  const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i hits =
      _mm_or_si128(_mm_cmpeq_epi8(run, _mm_set1_epi8(static_cast<char>(kFrameFlag))),
                   _mm_cmpeq_epi8(run, _mm_set1_epi8(static_cast<char>(kFrameEscape))));
  return _mm_movemask_epi8(hits) != 0;
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  for (std::size_t at = 0; at < kRun; at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    const std::uint64_t zero_where_candidate =
        (word | 0x0303030303030303ULL) ^ 0x7F7F7F7F7F7F7F7FULL;
    if (((zero_where_candidate - kOnes) & ~zero_where_candidate & (kOnes << 7)) != 0) return true;
  }
  return false;
#endif
}

// The payload escaped into out: runs of kRun bytes that hold no flag or
// escape are copied whole, the others byte by byte. Returns the end in out.
std::uint8_t* put_escaped_all(std::uint8_t* out, const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    for (; length - i >= kRun; i += kRun, out += kRun) {
      if (run_may_need_escape(bytes + i)) break;
      std::memcpy(out, bytes + i, kRun);
    }
    const std::size_t stop = std::min(length, i + kRun);
    for (; i < stop; ++i) out = put_escaped(out, bytes[i]);
  }
  return out;
}

DecodedFrame damaged_frame() {
  DecodedFrame frame;
  frame.kind = DecodedFrame::damaged;
  return frame;
}

}  // namespace

std::uint16_t frame_fcs(const std::uint8_t* bytes, std::size_t length) {
  return static_cast<std::uint16_t>(fcs_add_all(kFcsInitial, bytes, length) ^ kFcsFinalXor);
}

// Kind, payload and FCS escaped, without a copy of the body.
std::size_t encode_frame_into(std::uint8_t kind, const std::uint8_t* payload, std::size_t length,
                              std::uint8_t* out) {
  std::uint8_t* at = out;
  *at++ = kFrameFlag;
  at = put_escaped(at, kind);
  if (length > 0) at = put_escaped_all(at, payload, length);
  std::uint16_t fcs = fcs_add(kFcsInitial, kind);
  if (length > 0) fcs = fcs_add_all(fcs, payload, length);
  fcs = static_cast<std::uint16_t>(fcs ^ kFcsFinalXor);
  at = put_escaped(at, static_cast<std::uint8_t>(fcs & 0xFF));
  at = put_escaped(at, static_cast<std::uint8_t>(fcs >> 8));
  *at++ = kFrameFlag;
  return static_cast<std::size_t>(at - out);
}

std::vector<std::uint8_t> encode_frame(std::uint8_t kind, const std::uint8_t* payload,
                                       std::size_t length) {
  std::vector<std::uint8_t> frame(encoded_frame_limit(length));
  frame.resize(encode_frame_into(kind, payload, length, frame.data()));
  return frame;
}

DecodedFrame decode_frame_body(const std::uint8_t* body, std::size_t length) {
  if (length == 0) return DecodedFrame{};
  if (length < kFrameKindSize + kFrameFcsSize || length > kMaxFrameBody) return damaged_frame();

  const std::size_t checked = length - kFrameFcsSize;
  const std::uint16_t sent_fcs =
      static_cast<std::uint16_t>(body[checked] | (body[checked + 1] << 8));
  if (frame_fcs(body, checked) != sent_fcs) return damaged_frame();

  DecodedFrame frame;
  frame.payload = body + kFrameKindSize;
  frame.length = checked - kFrameKindSize;
  switch (body[0]) {
    case kFramePacket:
      // Senders put at most 260 bytes in a packet, but a longer one is no
      // damage: the receive keeps what fits its room and drops the rest.
      frame.kind = DecodedFrame::packet;
      return frame;
    case kFrameAbort:
      if (frame.length != kFrameAbortPayload) return damaged_frame();
      frame.kind = DecodedFrame::abort;
      frame.abort_code = static_cast<std::int16_t>((frame.payload[0] << 8) | frame.payload[1]);
      return frame;
    default:
      return damaged_frame();
  }
}

}  // namespace kesto
