#include "link/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"

namespace kesto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame body (kind, payload, FCS) with a correct FCS.
Bytes body_of(std::uint8_t kind, const Bytes& payload) {
  Bytes body(1 + payload.size());
  body[0] = kind;
  std::copy(payload.begin(), payload.end(), body.begin() + 1);
  const std::uint16_t fcs = frame_fcs(body.data(), body.size());
  body.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  body.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return body;
}

DecodedFrame decode(const Bytes& body) {
  return decode_frame_body(body.data(), body.size());
}

TEST(FrameFcs, KnownAnswerOfRfc1662) {
  const char* check = "123456789";
  EXPECT_EQ(frame_fcs(reinterpret_cast<const std::uint8_t*>(check), std::strlen(check)), 0x906E);
}

TEST(FrameFcs, OfNothingIsZero) {
  EXPECT_EQ(frame_fcs(nullptr, 0), 0x0000);
}

// The definition, a bit at a time: the reference of the fast FCS, which
// folds sixteen bytes at a time by carry-less multiplication where the
// processor has it (from 64 bytes on), or takes eight bytes at a time and
// the rest one by one.
std::uint16_t fcs_by_bits(const Bytes& bytes) {
  std::uint16_t fcs = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    fcs = static_cast<std::uint16_t>(fcs ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      fcs = static_cast<std::uint16_t>((fcs & 1u) != 0 ? (fcs >> 1) ^ 0x8408 : fcs >> 1);
    }
  }
  return static_cast<std::uint16_t>(fcs ^ 0xFFFF);
}

// Bytes that are mostly 0x7C..0x7F (the flag and the escape among them)
// where `dense`, else mostly plain, from a fixed seed.
Bytes test_bytes(std::size_t length, bool dense, std::uint32_t seed) {
  Bytes bytes(length);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    const auto value = static_cast<std::uint8_t>(seed >> 16);
    byte = dense && (value & 1) != 0 ? static_cast<std::uint8_t>(0x7C | (value >> 6)) : value;
  }
  return bytes;
}

// Every length up to two longest frame bodies: each count of whole groups
// of sixteen and of bytes left over, with the bytes put before the groups.
TEST(FrameFcs, OfEveryLengthAsTheDefinitionGivesIt) {
  for (std::size_t length = 0; length <= 2 * kMaxFrameBody; ++length) {
    for (const bool dense : {false, true}) {
      const Bytes bytes = test_bytes(length, dense, static_cast<std::uint32_t>(length + dense));
      EXPECT_EQ(frame_fcs(bytes.data(), bytes.size()), fcs_by_bits(bytes)) << length;
    }
  }
}

// Every payload length up to the longest packet, the bytes to escape
// dense or rare, at every place among the runs of eight that the encoder
// copies whole: the frame is the one of the format's rules, byte by byte.
TEST(EncodeFrame, EveryLengthAndPlaceOfTheBytesToEscape) {
  for (const bool dense : {false, true}) {
    for (std::size_t length = 0; length <= kMaxPacket; ++length) {
      const Bytes payload = test_bytes(length, dense, static_cast<std::uint32_t>(length + dense));
      Bytes body = {kFramePacket};
      body.insert(body.end(), payload.begin(), payload.end());
      const std::uint16_t fcs = fcs_by_bits(body);
      body.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
      body.push_back(static_cast<std::uint8_t>(fcs >> 8));
      Bytes expected = {kFrameFlag};
      for (const std::uint8_t byte : body) {
        if (byte == kFrameFlag || byte == kFrameEscape) {
          expected.push_back(kFrameEscape);
          expected.push_back(static_cast<std::uint8_t>(byte ^ 0x20));
        } else {
          expected.push_back(byte);
        }
      }
      expected.push_back(kFrameFlag);
      ASSERT_EQ(encode_frame(kFramePacket, payload.data(), payload.size()), expected)
          << length << (dense ? " dense" : " rare");
    }
  }
}

// Frames worked out by hand from the CRC-16/X-25 definition.
struct KnownFrame {
  const char* what;
  std::uint8_t kind;
  Bytes payload;
  Bytes wire;
};

class EncodeFrame : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(EncodeFrame, GivesTheKnownBytes) {
  const KnownFrame& known = GetParam();
  EXPECT_EQ(encode_frame(known.kind, known.payload.data(), known.payload.size()), known.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, EncodeFrame,
    ::testing::Values(
        KnownFrame{"empty packet", kFramePacket, {}, {0x7E, 0x50, 0xFD, 0xA2, 0x7E}},
        KnownFrame{
            "keep-alive", kFramePacket, {0xFF, 0xFF}, {0x7E, 0x50, 0xFF, 0xFF, 0x97, 0xB5, 0x7E}},
        KnownFrame{
            "abort -67", kFrameAbort, {0xFF, 0xBD}, {0x7E, 0x41, 0xFF, 0xBD, 0xC8, 0x0B, 0x7E}},
        // FCS 0x7E82: its high byte is a flag and must be escaped.
        KnownFrame{
            "FCS high byte 7E", kFramePacket, {0xD7}, {0x7E, 0x50, 0xD7, 0x82, 0x7D, 0x5E, 0x7E}},
        // FCS 0x027D: its low byte is the escape itself.
        KnownFrame{
            "FCS low byte 7D", kFramePacket, {0x58}, {0x7E, 0x50, 0x58, 0x7D, 0x5D, 0x02, 0x7E}},
        KnownFrame{"payload flag and escape",
                   kFramePacket,
                   {0x7E, 0x7D, 0x5E},
                   {0x7E, 0x50, 0x7D, 0x5E, 0x7D, 0x5D, 0x5E, 0x4C, 0x42, 0x7E}}),
    [](const auto& test_param) {
      std::string name = test_param.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Undoes the escaping of everything between the two flags; fails the test
// on a flag inside or on an escape that is not followed by 5E or 5D.
Bytes unescape_frame(const Bytes& frame) {
  Bytes body;
  EXPECT_GE(frame.size(), 2u);
  EXPECT_EQ(frame.front(), kFrameFlag);
  EXPECT_EQ(frame.back(), kFrameFlag);
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    EXPECT_NE(frame[i], kFrameFlag) << "flag inside the frame at " << i;
    if (frame[i] == kFrameEscape) {
      ++i;
      EXPECT_TRUE(frame[i] == 0x5E || frame[i] == 0x5D) << "escaped byte at " << i;
      body.push_back(static_cast<std::uint8_t>(frame[i] ^ kFrameEscapeXor));
    } else {
      body.push_back(frame[i]);
    }
  }
  return body;
}

TEST(EncodeFrame, EscapesOnlyFlagAndEscapeAndRoundTripsEveryByte) {
  Bytes payload(256);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes frame = encode_frame(kFramePacket, payload.data(), payload.size());
  const Bytes body = unescape_frame(frame);
  EXPECT_EQ(body, body_of(kFramePacket, payload));
  std::size_t specials = 0;
  for (std::uint8_t byte : body) specials += byte == kFrameFlag || byte == kFrameEscape;
  EXPECT_EQ(frame.size(), 2 + body.size() + specials);  // one escape byte per special, no more

  const DecodedFrame decoded = decode(body);
  ASSERT_EQ(decoded.kind, DecodedFrame::packet);
  EXPECT_EQ(Bytes(decoded.payload, decoded.payload + decoded.length), payload);
}

// The sender encodes into a buffer of its own of encoded_frame_limit bytes:
// the longest packet of nothing but bytes to escape fits it, and the frame
// holds the packet's body.
TEST(EncodeFrame, IntoABufferOfTheLimitGivesTheSameFrame) {
  for (const std::uint8_t fill : {kFrameFlag, kFrameEscape, std::uint8_t{0x41}}) {
    const Bytes payload(kMaxPacket, fill);
    std::vector<std::uint8_t> out(encoded_frame_limit(kMaxPacket) + 1, 0xAA);
    const std::size_t length =
        encode_frame_into(kFramePacket, payload.data(), payload.size(), out.data());
    ASSERT_LE(length, encoded_frame_limit(kMaxPacket));
    EXPECT_EQ(out.back(), 0xAA) << "nothing written past the limit";
    const Bytes frame(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(unescape_frame(frame), body_of(kFramePacket, payload));
    if (fill != 0x41) {
      EXPECT_GE(length, 2 + 1 + 2 * kMaxPacket + 2);
    }
  }
}

TEST(DecodeFrameBody, NoBytesIsTheEmptyFrame) {
  EXPECT_EQ(decode_frame_body(nullptr, 0).kind, DecodedFrame::empty);
}

TEST(DecodeFrameBody, PacketPointsIntoTheBody) {
  const Bytes body = body_of(kFramePacket, {1, 2, 3});
  const DecodedFrame frame = decode(body);
  ASSERT_EQ(frame.kind, DecodedFrame::packet);
  EXPECT_EQ(frame.payload, body.data() + 1);
  EXPECT_EQ(frame.length, 3u);
}

TEST(DecodeFrameBody, EmptyPacketAndLongestPacket) {
  const DecodedFrame empty = decode(body_of(kFramePacket, {}));
  EXPECT_EQ(empty.kind, DecodedFrame::packet);
  EXPECT_EQ(empty.length, 0u);
  const DecodedFrame longest = decode(body_of(kFramePacket, Bytes(kMaxPacket, 0x7E)));
  EXPECT_EQ(longest.kind, DecodedFrame::packet);
  EXPECT_EQ(longest.length, kMaxPacket);
}

// Longer than any sender makes them, but within the body limit: still packets,
// of which the receive keeps what fits its room.
TEST(DecodeFrameBody, PacketsPast260BytesUpToTheBodyLimit) {
  for (const std::size_t length : {kMaxPacket + 1, std::size_t{300}, kMaxFrameBody - 3}) {
    const DecodedFrame frame = decode(body_of(kFramePacket, Bytes(length, 0x5A)));
    EXPECT_EQ(frame.kind, DecodedFrame::packet) << length;
    EXPECT_EQ(frame.length, length);
  }
}

TEST(DecodeFrameBody, AbortCodeIsSignedHighByteFirst) {
  struct Case {
    Bytes payload;
    std::int16_t code;
  };
  for (const Case& c : {Case{{0xFF, 0xBD}, -67}, Case{{0x00, 0x06}, 6}, Case{{0x80, 0x00}, -32768},
                        Case{{0x01, 0x02}, 258}}) {
    const DecodedFrame frame = decode(body_of(kFrameAbort, c.payload));
    EXPECT_EQ(frame.kind, DecodedFrame::abort);
    EXPECT_EQ(frame.abort_code, c.code);
  }
}

struct DamagedCase {
  const char* what;
  Bytes body;
};

Bytes with_bad_fcs() {
  Bytes body = body_of(kFramePacket, {1, 2, 3});
  body.back() ^= 0x01;
  return body;
}

Bytes with_flipped_payload_bit() {
  Bytes body = body_of(kFramePacket, {1, 2, 3});
  body[2] ^= 0x80;
  return body;
}

Bytes overlong_body() {
  // A valid FCS over 1022 bytes of kind and payload: 1025 bytes in all.
  Bytes payload(kMaxFrameBody - 2, 0);
  return body_of(kFramePacket, payload);
}

TEST(DecodeFrameBody, DamagedFrames) {
  const DamagedCase cases[] = {
      {"one byte", {kFramePacket}},
      {"two bytes", {kFramePacket, 0xFD}},
      {"wrong FCS", with_bad_fcs()},
      {"payload bit flipped", with_flipped_payload_bit()},
      {"unknown kind", body_of('Q', {1})},
      {"lower-case kind", body_of('p', {})},
      {"abort without payload", body_of(kFrameAbort, {})},
      {"abort of one byte", body_of(kFrameAbort, {0xFF})},
      {"abort of three bytes", body_of(kFrameAbort, {0xFF, 0xBD, 0})},
      {"body over 1024 bytes", overlong_body()},
  };
  for (const DamagedCase& c : cases) {
    EXPECT_EQ(decode(c.body).kind, DecodedFrame::damaged) << c.what;
  }
}

}  // namespace
}  // namespace kesto
