// The handheld's side of the link: what the TALLYMATE does, packet by packet.
// Used by the test peers and the benchmarks; a handheld client builds on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/protocol.h"

namespace kesto {

using Bytes = std::vector<std::uint8_t>;

// receive_block's code when the server's packets did not follow the block
// transfer: a size packet not of 2 bytes, or pieces that do not add up to it.
inline constexpr int PEER_SEQUENCE_BROKEN = -1;

// One packet received, or the link error code that came instead.
struct Received {
  int code = 0;  // 0, or a link error code (LINK_ENDED, LINK_ABORTED, ...)
  Bytes bytes;
  std::int16_t abort_code = 0;  // when code is LINK_ABORTED
  bool ok() const { return code == 0; }
};

// Called after each piece of a block transfer: bytes moved so far, and the
// block's size.
using BlockProgress = std::function<void(std::size_t done, std::size_t total)>;

class HandheldPeer {
 public:
  explicit HandheldPeer(StreamLink& link) : link_(link) {}

  int send(const Bytes& packet);
  int send_empty() { return send({}); }
  Received receive();  // one packet, up to 260 bytes
  // The next packet that is not a keep-alive: each keep-alive (255, 255) on
  // the way is answered with an empty packet and counted in keep_alives.
  // A failure (link error, or a failed answer) ends the wait at once.
  Received receive_answering_keep_alives(int* keep_alives = nullptr);

  // The handheld's side of the server's receive_block: waits for the
  // server's empty packet, sends the block in pieces of 255 bytes, each
  // followed by the server's empty packet, then sends the empty packet that
  // ends the transfer. Returns 0 or the first failure's code.
  int send_block(const Bytes& block, const BlockProgress& progress = {});
  // The handheld's side of send_block: receives the size packet, answers
  // each packet with an empty one, and gathers the pieces up to the empty end
  // packet. code is not 0 when the sequence broke: a link error code, or
  // PEER_SEQUENCE_BROKEN. bytes holds what was gathered.
  Received receive_block(const BlockProgress& progress = {});
  // The same, once the size packet has already been received (for a caller
  // that had to look at the packet first, e.g. to tell it from a status).
  Received receive_block_after(const Received& size_packet, const BlockProgress& progress = {});

  // Requests, byte for byte as the server decodes them. A name or value is
  // sent as given, without a terminator; save_default_request cuts a value
  // to 255 bytes so that its length byte stays true.
  static Bytes transmit_request(std::uint16_t size, std::uint8_t kind, const std::string& name);
  static Bytes receive_request(std::uint8_t kind, const std::string& name);
  static Bytes merge_request(std::uint16_t size, std::uint8_t kind, std::uint8_t destination,
                             const std::string& name);
  static Bytes check_file_request(std::uint8_t kind, const std::string& name);
  static Bytes save_default_request(std::uint8_t code, const std::string& value);
  static Bytes load_defaults_request() { return {REQ_LOAD_DEFAULTS}; }
  static Bytes menu_texts_request() { return {REQ_MENU_TEXTS}; }
  static Bytes progress_text_request(std::uint8_t which) { return {REQ_PROGRESS_TEXT, which}; }

  // True when a packet is the keep-alive (255, 255).
  static bool is_keep_alive(const Bytes& packet);

  StreamLink& link() { return link_; }

 private:
  StreamLink& link_;
};

}  // namespace kesto
