#include "link/frame.h"

namespace kesto {
namespace {

constexpr std::uint16_t kFcsInitial = 0xFFFF;
constexpr std::uint16_t kFcsPolynomial = 0x8408;  // 0x1021 reflected
constexpr std::uint16_t kFcsFinalXor = 0xFFFF;

bool needs_escape(std::uint8_t byte) {
  return byte == kFrameFlag || byte == kFrameEscape;
}

void put_escaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  if (needs_escape(byte)) {
    out.push_back(kFrameEscape);
    out.push_back(static_cast<std::uint8_t>(byte ^ kFrameEscapeXor));
  } else {
    out.push_back(byte);
  }
}

DecodedFrame damaged_frame() {
  DecodedFrame frame;
  frame.kind = DecodedFrame::damaged;
  return frame;
}

}  // namespace

std::uint16_t frame_fcs(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t fcs = kFcsInitial;
  for (std::size_t i = 0; i < length; ++i) {
    fcs = static_cast<std::uint16_t>(fcs ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (fcs & 1u) != 0;
      fcs = static_cast<std::uint16_t>(fcs >> 1);
      if (low) fcs = static_cast<std::uint16_t>(fcs ^ kFcsPolynomial);
    }
  }
  return static_cast<std::uint16_t>(fcs ^ kFcsFinalXor);
}

std::vector<std::uint8_t> encode_frame(std::uint8_t kind, const std::uint8_t* payload,
                                       std::size_t length) {
  std::vector<std::uint8_t> body;
  body.reserve(kFrameKindSize + length);
  body.push_back(kind);
  if (length > 0) body.insert(body.end(), payload, payload + length);
  const std::uint16_t fcs = frame_fcs(body.data(), body.size());

  std::vector<std::uint8_t> frame;
  // Worst case every byte is escaped; two flags around it.
  frame.reserve(2 * (body.size() + kFrameFcsSize) + 2);
  frame.push_back(kFrameFlag);
  for (std::uint8_t byte : body) put_escaped(frame, byte);
  put_escaped(frame, static_cast<std::uint8_t>(fcs & 0xFF));
  put_escaped(frame, static_cast<std::uint8_t>(fcs >> 8));
  frame.push_back(kFrameFlag);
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
