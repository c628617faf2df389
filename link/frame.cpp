#include "link/frame.h"

#include <array>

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

// The FCS of RFC 1662 a byte at a time: the table holds, for every value of
// the low byte of (fcs ^ byte), what its eight shifts leave.
constexpr std::array<std::uint16_t, 256> make_fcs_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < table.size(); ++value) {
    auto fcs = static_cast<std::uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (fcs & 1u) != 0;
      fcs = static_cast<std::uint16_t>(fcs >> 1);
      if (low) fcs = static_cast<std::uint16_t>(fcs ^ kFcsPolynomial);
    }
    table[value] = fcs;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kFcsTable = make_fcs_table();

std::uint16_t fcs_add(std::uint16_t fcs, std::uint8_t byte) {
  return static_cast<std::uint16_t>((fcs >> 8) ^ kFcsTable[(fcs ^ byte) & 0xFF]);
}

DecodedFrame damaged_frame() {
  DecodedFrame frame;
  frame.kind = DecodedFrame::damaged;
  return frame;
}

}  // namespace

std::uint16_t frame_fcs(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t fcs = kFcsInitial;
  for (std::size_t i = 0; i < length; ++i) fcs = fcs_add(fcs, bytes[i]);
  return static_cast<std::uint16_t>(fcs ^ kFcsFinalXor);
}

// Kind, payload and FCS escaped in one pass, without a copy of the body.
std::size_t encode_frame_into(std::uint8_t kind, const std::uint8_t* payload, std::size_t length,
                              std::uint8_t* out) {
  std::uint8_t* at = out;
  *at++ = kFrameFlag;
  std::uint16_t fcs = fcs_add(kFcsInitial, kind);
  at = put_escaped(at, kind);
  for (std::size_t i = 0; i < length; ++i) {
    fcs = fcs_add(fcs, payload[i]);
    at = put_escaped(at, payload[i]);
  }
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
