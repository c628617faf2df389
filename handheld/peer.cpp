/*
 * Speaks the handheld's half of a lockstep packet exchange over a link: builds request packets,
 * and moves whole blocks in pieces, with each side waiting for the other's packet before going on.
 * A request builder only returns bytes; the caller sends them, then runs the block transfer that
 * the request calls for. An empty packet serves both as acknowledgement and as end of block, so
 * its meaning depends on the position in the exchange. Failures come back as nonzero codes, from
 * the link or for a broken sequence, and end the transfer at once.
 */
#include "handheld/peer.h"

#include <algorithm>

namespace kesto {
namespace {

constexpr std::size_t kMaxCountedText = 255;

std::uint8_t high_byte(std::uint16_t value) {
  return static_cast<std::uint8_t>(value >> 8);
}
std::uint8_t low_byte(std::uint16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

// code, size high, size low, kind, byte 4, then the name from byte 5 on.
Bytes file_request(std::uint8_t code, std::uint16_t size, std::uint8_t kind, std::uint8_t fourth,
                   const std::string& name) {
  // Sized first and filled after: GCC 12 warns falsely about insert here.
  Bytes packet(5 + name.size());
  packet[0] = code;
  packet[1] = high_byte(size);
  packet[2] = low_byte(size);
  packet[3] = kind;
  packet[4] = fourth;
  std::copy(name.begin(), name.end(), packet.begin() + 5);
  return packet;
}

}  // namespace

int HandheldPeer::send(const Bytes& packet) {
  return link_.send(packet.data(), packet.size());
}

// A result of 0 is a valid empty packet, not a failure: ok() holds and bytes is empty. The buffer
// starts at the largest packet and is cut to what arrived.
Received HandheldPeer::receive() {
  Received received;
  received.bytes.resize(kMaxPacket);
  const int result = link_.receive(received.bytes.data(), received.bytes.size());
  if (result < 0) {
    received.code = result;
    received.bytes.clear();
    if (result == LINK_ABORTED) received.abort_code = link_.last_abort_code();
    return received;
  }
  received.bytes.resize(static_cast<std::size_t>(result));
  return received;
}

bool HandheldPeer::is_keep_alive(const Bytes& packet) {
  return packet.size() == kKeepAliveLength &&
         std::all_of(packet.begin(), packet.end(),
                     [](std::uint8_t b) { return b == kKeepAliveByte; });
}

// Counts a keep-alive before answering it, so one whose answer fails is still counted. The counter
// is added to, never reset, and may be null.
Received HandheldPeer::receive_answering_keep_alives(int* keep_alives) {
  for (;;) {
    Received received = receive();
    if (!received.ok() || !is_keep_alive(received.bytes)) return received;
    if (keep_alives) ++*keep_alives;
    if (const int sent = send_empty(); sent != 0) {
      Received failed;
      failed.code = sent;
      return failed;
    }
  }
}

// The first packet received is the go-ahead; its content is not looked at, nor is that of the
// acknowledgements. An empty block therefore sends two empty packets, the piece and the end mark.
int HandheldPeer::send_block(const Bytes& block, const BlockProgress& progress) {
  Received ready = receive();
  if (!ready.ok()) return ready.code;
  // Even an empty block takes one (empty) piece: the server's loop receives
  // before it compares the count with the size.
  std::size_t position = 0;
  do {
    const std::size_t piece = std::min(kPieceSize, block.size() - position);
    if (const int sent = link_.send(block.data() + position, piece); sent != 0) return sent;
    position += piece;
    const Received ack = receive();
    if (!ack.ok()) return ack.code;
    // Reported after the acknowledgement, so the position covers only bytes the other side has
    // answered.
    if (progress) progress(position, block.size());
  } while (position < block.size());
  return send_empty();
}

Received HandheldPeer::receive_block(const BlockProgress& progress) {
  Received size_packet = receive();
  if (!size_packet.ok()) return size_packet;
  return receive_block_after(size_packet, progress);
}

// Split from receive_block for a caller that already holds the size packet, for instance from
// receive_answering_keep_alives. Pieces are read with plain receive, so a keep-alive among them
// would count as data.
Received HandheldPeer::receive_block_after(const Received& size_packet,
                                           const BlockProgress& progress) {
  if (!size_packet.ok()) return size_packet;
  Received block;
  if (size_packet.bytes.size() != kSizePacketLength) {
    block.code = PEER_SEQUENCE_BROKEN;
    return block;
  }
  // High byte first: 0x4E, 0x20 gives 78 * 256 + 32 = 20000.
  const std::size_t size =
      static_cast<std::size_t>(size_packet.bytes[0] << 8) | size_packet.bytes[1];
  if (const int sent = send_empty(); sent != 0) {
    block.code = sent;
    return block;
  }
  for (;;) {
    Received piece = receive();
    if (!piece.ok()) {
      // The bytes gathered so far travel with the failure code, so a caller must check the code
      // before using them.
      piece.bytes = std::move(block.bytes);
      return piece;
    }
    // The end mark is not answered, unlike the size packet and each piece.
    if (piece.bytes.empty()) break;
    // More than announced breaks the sequence; nothing past the size is kept.
    if (block.bytes.size() + piece.bytes.size() > size) {
      block.code = PEER_SEQUENCE_BROKEN;
      return block;
    }
    block.bytes.insert(block.bytes.end(), piece.bytes.begin(), piece.bytes.end());
    if (const int sent = send_empty(); sent != 0) {
      block.code = sent;
      return block;
    }
    if (progress) progress(block.bytes.size(), size);
  }
  // An end mark that comes early leaves the block short, which is also a broken sequence.
  if (block.bytes.size() != size) block.code = PEER_SEQUENCE_BROKEN;
  return block;
}

Bytes HandheldPeer::transmit_request(std::uint16_t size, std::uint8_t kind,
                                     const std::string& name) {
  return file_request(REQ_TRANSMIT, size, kind, 0, name);
}

Bytes HandheldPeer::receive_request(std::uint8_t kind, const std::string& name) {
  return file_request(REQ_RECEIVE, 0, kind, 0, name);
}

Bytes HandheldPeer::merge_request(std::uint16_t size, std::uint8_t kind, std::uint8_t destination,
                                  const std::string& name) {
  return file_request(REQ_MERGE, size, kind, destination, name);
}

Bytes HandheldPeer::check_file_request(std::uint8_t kind, const std::string& name) {
  return file_request(REQ_CHECK_FILE, 0, kind, 0, name);
}

Bytes HandheldPeer::save_default_request(std::uint8_t code, const std::string& value) {
  // The length must fit its single count byte, so longer values are cut to 255. "POCKET" gives 8
  // bytes: the code, 6, then the letters.
  const std::size_t length = std::min(value.size(), kMaxCountedText);
  Bytes packet(2 + length);
  packet[0] = code;
  packet[1] = static_cast<std::uint8_t>(length);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length), packet.begin() + 2);
  return packet;
}

}  // namespace kesto
