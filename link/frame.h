// The frame of the link, in the asynchronous HDLC-like framing of RFC 1662:
//   0x7E | escaped(kind, payload, FCS) | 0x7E
// kind 'P' carries a packet (a sender puts 0..260 bytes in one; a receiver
// takes any that fits the body limit), kind 'A' an abort code (2 bytes,
// signed, high byte first). The FCS is CRC-16/X-25 over kind and payload,
// least significant byte first. 0x7E and 0x7D are sent as 0x7D, byte ^ 0x20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesto {

inline constexpr std::uint8_t kFrameFlag = 0x7E;
inline constexpr std::uint8_t kFrameEscape = 0x7D;
inline constexpr std::uint8_t kFrameEscapeXor = 0x20;
inline constexpr std::uint8_t kFramePacket = 0x50;  // 'P'
inline constexpr std::uint8_t kFrameAbort = 0x41;   // 'A'
inline constexpr std::size_t kFrameKindSize = 1;
inline constexpr std::size_t kFrameFcsSize = 2;
inline constexpr std::size_t kFrameAbortPayload = 2;
inline constexpr std::size_t kMaxFrameBody = 1024;  // unescaped; longer is damaged

// CRC-16/X-25: reflected polynomial 0x8408, initial 0xFFFF, final XOR 0xFFFF.
std::uint16_t frame_fcs(const std::uint8_t* bytes, std::size_t length);

// The longest frame of a payload of `length` bytes: every byte escaped, two
// flags around it.
inline constexpr std::size_t encoded_frame_limit(std::size_t length) {
  return 2 * (kFrameKindSize + length + kFrameFcsSize) + 2;
}

// The whole frame, both flags included, into out, which holds at least
// encoded_frame_limit(length) bytes. Returns the frame's length.
std::size_t encode_frame_into(std::uint8_t kind, const std::uint8_t* payload, std::size_t length,
                              std::uint8_t* out);

// The whole frame, both flags included.
std::vector<std::uint8_t> encode_frame(std::uint8_t kind, const std::uint8_t* payload,
                                       std::size_t length);

// What one frame body (the unescaped bytes between two flags) holds.
struct DecodedFrame {
  enum Kind { empty, packet, abort, damaged } kind = empty;
  const std::uint8_t* payload = nullptr;  // into the body given to decode_frame_body
  std::size_t length = 0;
  std::int16_t abort_code = 0;
};

// Checks an unescaped body: length, FCS, kind, abort payload size.
DecodedFrame decode_frame_body(const std::uint8_t* body, std::size_t length);

}  // namespace kesto
