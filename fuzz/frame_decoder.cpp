// Arbitrary bytes on the link, into the receive side of a StreamLink, checked
// against a decoder written here from the wire format alone:
//  - every receive gives what the reference decoder gives for the same bytes
//    (packet, abort with its code, damaged frame, end of link), in order;
//  - no packet delivers more than 260 bytes, nor more than the receive's
//    maximum, and the buffer past the maximum is untouched;
//  - a frame that decodes re-encodes to a frame that decodes to the same
//    kind and payload.
// The body decoder alone gives the wire format's verdict on any body.
// And the sending side: the first bytes of the input as a packet encode to a
// frame that gives them back, through encode_frame and through a real
// send/receive pair; a packet over 260 bytes is refused and nothing is sent;
// an abort code arrives as sent.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/frame.h"
#include "link/link.h"

namespace {

using kesto::StreamLink;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// CRC-16/X-25 by table (the link computes it bit by bit).
std::uint16_t reference_fcs(const std::uint8_t* bytes, std::size_t length) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i;
      for (int b = 0; b < 8; ++b) v = (v & 1u) ? (v >> 1) ^ 0x8408u : v >> 1;
      t[i] = static_cast<std::uint16_t>(v);
    }
    return t;
  }();
  unsigned fcs = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) fcs = (fcs >> 8) ^ table[(fcs ^ bytes[i]) & 0xFFu];
  return static_cast<std::uint16_t>(fcs ^ 0xFFFFu);
}

struct Event {
  int code = 0;  // 0 a packet, else the link error code
  Bytes payload;
  std::int16_t abort_code = 0;
};

// One frame body as the wire format defines it; false for an empty frame.
bool classify(const Bytes& body, bool dangling_escape, Event& event) {
  event = Event{kesto::LINK_DAMAGED_FRAME, {}, 0};
  if (dangling_escape) return true;
  if (body.empty()) return false;
  if (body.size() < 3 || body.size() > 1024) return true;
  const std::size_t checked = body.size() - 2;
  const unsigned sent = body[checked] | (body[checked + 1] << 8);
  if (reference_fcs(body.data(), checked) != sent) return true;
  const Bytes payload(body.begin() + 1, body.begin() + static_cast<long>(checked));
  if (body[0] == 'P' && payload.size() <= 260) {
    event = Event{0, payload, 0};
  } else if (body[0] == 'A' && payload.size() == 2) {
    event =
        Event{kesto::LINK_ABORTED,
              {},
              static_cast<std::int16_t>(static_cast<std::uint16_t>(payload[0] << 8 | payload[1]))};
  }
  return true;
}

// What a receiver must report, receive by receive, for this byte stream
// followed by the end of the link.
std::vector<Event> reference_decode(const std::uint8_t* data, std::size_t size) {
  std::vector<Event> events;
  bool hunting = true;
  bool escaped = false;
  Bytes body;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (hunting) {
      hunting = byte != 0x7E;
      continue;
    }
    if (byte == 0x7E) {
      Event event;
      if (classify(body, escaped, event)) events.push_back(event);
      body.clear();
      escaped = false;
    } else if (escaped) {
      body.push_back(static_cast<std::uint8_t>(byte ^ 0x20));
      escaped = false;
    } else if (byte == 0x7D) {
      escaped = true;
    } else {
      body.push_back(byte);
    }
  }
  events.push_back(Event{kesto::LINK_ENDED, {}, 0});
  return events;
}

// The reading end of a pipe that holds exactly these bytes, then the end.
int pipe_with(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  // The pipe holds 64 KiB; the inputs are capped below that.
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fds[1], data + done, size - done);
    if (n <= 0) fail("write to the pipe");
    done += static_cast<std::size_t>(n);
  }
  close(fds[1]);
  return fds[0];
}

// The re-encoding of a decoded event decodes to the same event.
void check_reencodes(const Event& event) {
  Bytes frame;
  if (event.code == 0) {
    frame = kesto::encode_frame(kesto::kFramePacket, event.payload.data(), event.payload.size());
  } else if (event.code == kesto::LINK_ABORTED) {
    const auto v = static_cast<std::uint16_t>(event.abort_code);
    const std::uint8_t code[2] = {static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v & 0xFF)};
    frame = kesto::encode_frame(kesto::kFrameAbort, code, 2);
  } else {
    return;
  }
  const std::vector<Event> again = reference_decode(frame.data(), frame.size());
  check(again.size() == 2, "a re-encoded frame is one frame");
  check(again[0].code == event.code && again[0].payload == event.payload &&
            again[0].abort_code == event.abort_code,
        "a re-encoded frame decodes to the same kind and payload");
  // And through the link's own body decoder.
  Bytes body;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    body.push_back(frame[i] == 0x7D ? static_cast<std::uint8_t>(frame[++i] ^ 0x20) : frame[i]);
  }
  const kesto::DecodedFrame decoded = kesto::decode_frame_body(body.data(), body.size());
  if (event.code == 0) {
    check(decoded.kind == kesto::DecodedFrame::packet &&
              Bytes(decoded.payload, decoded.payload + decoded.length) == event.payload,
          "decode_frame_body gives the re-encoded packet back");
  } else {
    check(decoded.kind == kesto::DecodedFrame::abort && decoded.abort_code == event.abort_code,
          "decode_frame_body gives the re-encoded abort back");
  }
}

// Every receive with room for any frame: the reference's events, exactly.
void check_receives(const std::uint8_t* data, std::size_t size, const std::vector<Event>& events) {
  StreamLink link(pipe_with(data, size), -1);
  std::uint8_t buffer[kesto::kMaxFrameBody];
  for (const Event& expected : events) {
    const int got = link.receive(buffer, sizeof buffer);
    if (expected.code == 0) {
      check(got >= 0, "a packet where the reference decodes one");
      check(static_cast<std::size_t>(got) <= kesto::kMaxPacket, "at most 260 bytes delivered");
      check(Bytes(buffer, buffer + got) == expected.payload, "the packet's bytes");
      check_reencodes(expected);
    } else {
      check(got == expected.code, "the link error code of the reference");
      if (got == kesto::LINK_ABORTED) {
        check(link.last_abort_code() == expected.abort_code, "the abort code");
        check_reencodes(expected);
      }
    }
  }
  // After the end, the end stays.
  check(link.receive(buffer, sizeof buffer) == kesto::LINK_ENDED, "the end stays");
}

// The same stream with small maxima: min(n, maximum) bytes, nothing past.
void check_maxima(const std::uint8_t* data, std::size_t size, const std::vector<Event>& events) {
  static constexpr std::size_t kMaxima[] = {0, 1, 2, 7, 254, 255, 259, 260, 261};
  StreamLink link(pipe_with(data, size), -1);
  std::uint8_t buffer[300];
  std::size_t turn = size > 0 ? data[0] : 0;
  for (const Event& expected : events) {
    const std::size_t maximum = kMaxima[turn++ % std::size(kMaxima)];
    std::memset(buffer, 0xA5, sizeof buffer);
    const int got = link.receive(maximum == 0 && turn % 2 ? nullptr : buffer, maximum);
    if (expected.code != 0) {
      check(got == expected.code, "the link error code, whatever the maximum");
      continue;
    }
    const std::size_t stored = std::min(expected.payload.size(), maximum);
    check(got == static_cast<int>(stored), "min(n, maximum) bytes");
    check(std::equal(buffer, buffer + stored, expected.payload.begin()), "the first bytes");
    check(std::all_of(buffer + stored, buffer + sizeof buffer, [](auto b) { return b == 0xA5; }),
          "nothing stored past the count");
  }
}

// The input as one unescaped frame body, straight into the link's body
// decoder (which also sees bodies over 1024 bytes that a StreamLink never
// hands it): the same verdict as the wire format's.
void check_body(const std::uint8_t* data, std::size_t size) {
  Event expected;
  const bool frame = classify(Bytes(data, data + size), false, expected);
  const kesto::DecodedFrame decoded = kesto::decode_frame_body(data, size);
  if (!frame) {
    check(decoded.kind == kesto::DecodedFrame::empty, "an empty body is an empty frame");
  } else if (expected.code == 0) {
    check(decoded.kind == kesto::DecodedFrame::packet && decoded.payload == data + 1 &&
              Bytes(decoded.payload, decoded.payload + decoded.length) == expected.payload,
          "decode_frame_body: the packet of the body");
  } else if (expected.code == kesto::LINK_ABORTED) {
    check(decoded.kind == kesto::DecodedFrame::abort && decoded.abort_code == expected.abort_code,
          "decode_frame_body: the abort of the body");
  } else {
    check(decoded.kind == kesto::DecodedFrame::damaged, "decode_frame_body: a damaged body");
  }
}

// The sending side, into a pipe.
void check_sender(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  StreamLink sender(-1, fds[1]);
  StreamLink receiver(fds[0], -1);
  const std::size_t length = std::min<std::size_t>(size, 300);
  const int sent = sender.send(data, length);
  std::uint8_t buffer[kesto::kMaxFrameBody];
  if (length > kesto::kMaxPacket) {
    check(sent == kesto::LINK_IO_ERROR, "a packet over 260 bytes is refused");
    // Nothing reached the stream: the next thing the receiver reads is what
    // comes after.
    sender.abort(7);
    check(receiver.receive(buffer, sizeof buffer) == kesto::LINK_ABORTED &&
              receiver.last_abort_code() == 7,
          "nothing is sent for a refused packet");
    return;
  }
  check(sent == 0, "a packet of up to 260 bytes is sent");
  const Bytes frame = kesto::encode_frame(kesto::kFramePacket, data, length);
  check(frame.front() == 0x7E && frame.back() == 0x7E &&
            std::count(frame.begin(), frame.end(), 0x7E) == 2,
        "a frame holds flags only at its ends");
  const std::vector<Event> events = reference_decode(frame.data(), frame.size());
  check(
      events.size() == 2 && events[0].code == 0 && events[0].payload == Bytes(data, data + length),
      "the encoded frame decodes to the payload");
  const int got = receiver.receive(buffer, sizeof buffer);
  check(got == static_cast<int>(length) && std::equal(data, data + length, buffer),
        "the payload arrives as sent");
  const auto code = static_cast<std::int16_t>(size >= 2 ? data[0] << 8 | data[1] : -67);
  sender.abort(code);
  check(receiver.receive(buffer, sizeof buffer) == kesto::LINK_ABORTED &&
            receiver.last_abort_code() == code,
        "the abort code arrives as sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return -1;  // beyond what one pipe holds unread
  const std::vector<Event> events = reference_decode(data, size);
  check_receives(data, size, events);
  check_maxima(data, size, events);
  check_body(data, size);
  check_sender(data, size);
  return 0;
}
