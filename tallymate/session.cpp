/*
 * Plays the handheld's side of each request: send the request packet, send a block where there is
 * one, let the server's keep-alives pass, then check the packet that ends it. Each method returns
 * an Outcome that holds a failure code, an abort code or a reason for a broken sequence, and on
 * success the screen lines and block the request gave. The packets carry no name of their own, so
 * their order and size decide what they are, and an unexpected one ends the request. All methods
 * share peer_, so one exchange must be finished before the next begins.
 */
#include "tallymate/session.h"

#include <algorithm>

#include "entry/entry_value.h"
#include "link/protocol.h"

namespace kesto::tallymate {
namespace {

// For a packet that arrived intact but does not fit at this point; what tells the user which step
// it was.
Outcome broken(std::string what) {
  Outcome outcome;
  outcome.code = SESSION_SEQUENCE_BROKEN;
  outcome.broken = std::move(what);
  return outcome;
}

bool is_status_packet(const Bytes& p) {
  // The size comes first, because the other tests read fixed positions. The count byte does not
  // count itself, hence the 1 less.
  return p.size() == kStatusPacketSize && p[STATUS_COUNT] == kStatusPacketSize - 1 &&
         p[STATUS_CODE] == kScreenCode && p[STATUS_WIDTH] == kStatusLineSize;
}

// Does not check the range itself: call it after is_status_packet has accepted p.
std::string line_of(const Bytes& p, std::size_t at) {
  return std::string(p.begin() + static_cast<std::ptrdiff_t>(at),
                     p.begin() + static_cast<std::ptrdiff_t>(at + kStatusLineSize));
}

// A counted default value: nullopt for an empty packet (none saved).
bool counted_value(const Bytes& p, std::size_t maximum, std::optional<std::string>& value) {
  // An empty packet and a packet with the single byte 0 differ: the first means none saved, the
  // second a saved empty text.
  if (p.empty()) {
    value.reset();
    return true;
  }
  // The count must match the packet exactly and stay within the maximum; on failure value is left
  // as it was.
  if (p[0] != p.size() - 1 || p[0] > maximum) return false;
  value = std::string(p.begin() + 1, p.end());
  return true;
}

int written_keep_alives(std::size_t entries) {
  // Converted to int before the subtraction, since an unsigned result would wrap to a huge number
  // for a short diary.
  return std::max(0, static_cast<int>(entries) - kEntriesBeforeKeepAlive);
}

}  // namespace

// The largest number of keep-alives that the server's work on a request can call for. It bounds
// the wait: without it a server that sends keep-alives for ever would hold the client for ever.
int keep_alive_budget(std::uint8_t request, std::size_t handheld_entries,
                      std::uint8_t destination) {
  switch (request) {
    case REQ_TRANSMIT:
      // Waiting for the file, writing the entries and the final sync each add their own share.
      return kBusyFileKeepAlives + written_keep_alives(handheld_entries) + kSyncKeepAlives;
    case REQ_RECEIVE:
      return kBlockGrowths;
    case REQ_MERGE:
      // Nothing is written to a file for this destination, so the shares for waiting, writing and
      // syncing are left out.
      if (destination == MERGE_TO_HANDHELD) return 2 * kBlockGrowths;
      // The size of the merged diary is not known in advance, so the largest possible one is
      // assumed and handheld_entries plays no part.
      return kBusyFileKeepAlives + 2 * kBlockGrowths + written_keep_alives(kMostBlockEntries) +
             kSyncKeepAlives;
    case REQ_SAVE_DEFAULT_NAME:
    case REQ_SAVE_DEFAULT_PATH:
      return kBusyFileKeepAlives;
    default:
      // No keep-alive is expected, so the first one already breaks the sequence.
      return 0;
  }
}

// Returns the first packet that is not a keep-alive, or the failure that came instead. The count
// goes into outcome, which the caller passes on.
Received ClientSession::past_keep_alives(Outcome& outcome, int budget) {
  for (;;) {
    Received received = peer_.receive();
    if (!received.ok() || !HandheldPeer::is_keep_alive(received.bytes)) return received;
    // Tested before counting, so exactly budget keep-alives are answered: with a budget of 3 the
    // fourth ends the request.
    if (outcome.keep_alives == budget) {
      outcome.code = SESSION_SEQUENCE_BROKEN;
      outcome.broken =
          "more keep-alives than the request can need (" + std::to_string(budget) + " answered)";
      // The reason is already in outcome; this code tells the caller to return outcome as it is
      // and not to build a failure from the packet.
      Received broken_off;
      broken_off.code = PEER_SEQUENCE_BROKEN;
      return broken_off;
    }
    ++outcome.keep_alives;
    // Each keep-alive is answered with an empty packet before the next receive. If that fails, its
    // code is handed back like a failed receive.
    if (const int sent = peer_.send_empty(); sent != 0) {
      Received failed;
      failed.code = sent;
      return failed;
    }
  }
}

Outcome failure_of(const Received& received) {
  Outcome outcome;
  outcome.code = received.code;
  // The abort code must be carried along, since the words shown for an abort are chosen by it.
  outcome.abort_code = received.abort_code;
  return outcome;
}

Outcome failure_of_code(int code) {
  Outcome outcome;
  outcome.code = code;
  return outcome;
}

Outcome ClientSession::handshake(std::uint8_t language) {
  const Outcome ready = await_ready();
  // The language goes out only after the server has opened; otherwise the first failure is
  // returned unchanged.
  return ready.ok() ? send_language(language) : ready;
}

Outcome ClientSession::await_ready() {
  const Received ready = peer_.receive();
  if (!ready.ok()) return failure_of(ready);
  // An empty packet is the server's sign that it is ready. Anything else means the two sides are
  // not at the same step.
  if (!ready.bytes.empty()) return broken("the server did not open with an empty packet");
  return {};
}

Outcome ClientSession::send_language(std::uint8_t language) {
  // A packet of one byte, which the server acknowledges with an empty packet.
  if (const int sent = peer_.send({language}); sent != 0) return failure_of_code(sent);
  const Received taken = peer_.receive();
  if (!taken.ok()) return failure_of(taken);
  if (!taken.bytes.empty()) return broken("the server did not take the language byte");
  return {};
}

Outcome ClientSession::menu_texts(Bytes& block) {
  if (const int sent = peer_.send(HandheldPeer::menu_texts_request()); sent != 0) {
    return failure_of_code(sent);
  }
  Received received = peer_.receive_block();
  // The peer's code is turned into the session's own, with words for the step that failed. It is
  // tested before the general failure, which would give no reason.
  if (received.code == PEER_SEQUENCE_BROKEN) return broken("the menu block did not arrive whole");
  if (!received.ok()) return failure_of(received);
  // The caller's block is replaced only once the whole transfer has succeeded.
  block = std::move(received.bytes);
  return {};
}

Outcome ClientSession::progress_text(std::uint8_t which, std::string& text) {
  if (const int sent = peer_.send(HandheldPeer::progress_text_request(which)); sent != 0) {
    return failure_of_code(sent);
  }
  const Received r = peer_.receive();
  if (!r.ok()) return failure_of(r);
  const Bytes& p = r.bytes;
  // The size test protects the reads after it. A packet that ends right where the text would start
  // passes and gives an empty text.
  if (p.size() < PROGRESS_TEXT || p[PROGRESS_COUNT] != p.size() - 1 ||
      p[PROGRESS_CODE] != kScreenCode) {
    return broken("the progress text packet is malformed");
  }
  text.assign(p.begin() + PROGRESS_TEXT, p.end());
  return {};
}

// The status screen, or the abort that comes instead.
Outcome ClientSession::status_after(Received next, Outcome outcome) {
  if (!next.ok()) {
    Outcome failed = failure_of(next);
    // failure_of starts a new Outcome, so the count of keep-alives has to be copied over.
    failed.keep_alives = outcome.keep_alives;
    return failed;
  }
  if (!is_status_packet(next.bytes)) return broken("a status screen was expected");
  outcome.line1 = line_of(next.bytes, STATUS_LINE1);
  outcome.line2 = line_of(next.bytes, STATUS_LINE2);
  return outcome;
}

// The block after its size packet, the handheld's acknowledgement of it, then
// the status screen.
Outcome ClientSession::block_then_status(Received size_packet, Outcome outcome) {
  Received block = peer_.receive_block_after(size_packet, progress_);
  if (block.code == PEER_SEQUENCE_BROKEN) return broken("the block did not arrive whole");
  // An abort in the middle of the block comes instead of the status screen and is reported the
  // same way, with the keep-alives kept.
  if (!block.ok()) return status_after(std::move(block), outcome);
  // The acknowledgement must go out before the status screen is awaited, as that is the order of
  // the exchange.
  if (const int sent = peer_.send_empty(); sent != 0) return failure_of_code(sent);
  outcome.block = std::move(block.bytes);
  return status_after(peer_.receive(), std::move(outcome));
}

Outcome ClientSession::transmit(std::uint8_t kind, const std::string& name, const Bytes& block) {
  // The request carries the size in 16 bits, so a block must not be larger than 65535 bytes or the
  // announced size would not match it.
  const auto size = static_cast<std::uint16_t>(block.size());
  if (const int sent = peer_.send(HandheldPeer::transmit_request(size, kind, name)); sent != 0) {
    return failure_of_code(sent);
  }
  if (const int sent = peer_.send_block(block, progress_); sent != 0) {
    Received failed;
    failed.code = sent;
    // send_block returns only a code, so the reason for the abort is fetched from the link.
    if (sent == LINK_ABORTED) failed.abort_code = peer_.link().last_abort_code();
    return failure_of(failed);
  }
  // Writing the file: keep-alives from the 51st entry on, then the status.
  Outcome outcome;
  // The entries are counted from the block, because a longer diary may bring more keep-alives.
  Received next = past_keep_alives(outcome, keep_alive_budget(REQ_TRANSMIT, count_entries(block)));
  // past_keep_alives has already filled in the reason.
  if (next.code == PEER_SEQUENCE_BROKEN) return outcome;
  return status_after(std::move(next), std::move(outcome));
}

Outcome ClientSession::receive(std::uint8_t kind, const std::string& name) {
  if (const int sent = peer_.send(HandheldPeer::receive_request(kind, name)); sent != 0) {
    return failure_of_code(sent);
  }
  // Reading the file: a keep-alive at each enlargement of the block.
  Outcome outcome;
  // The entry count is 0 because the budget for this request does not use it.
  Received next = past_keep_alives(outcome, keep_alive_budget(REQ_RECEIVE, 0));
  if (next.code == PEER_SEQUENCE_BROKEN) return outcome;
  // An abort arrives here in place of the block; status_after turns it into a failure.
  if (!next.ok()) return status_after(std::move(next), std::move(outcome));
  // The block is announced by a packet of fixed length with its size. Another length means the
  // server is at a different step.
  if (next.bytes.size() != kSizePacketLength) return broken("a block was expected");
  return block_then_status(std::move(next), std::move(outcome));
}

Outcome ClientSession::merge(std::uint8_t kind, std::uint8_t destination, const std::string& name,
                             const Bytes& block) {
  const auto size = static_cast<std::uint16_t>(block.size());
  // The request goes first because it tells the server the size, the file and the destination
  // before the block itself arrives.
  if (const int sent = peer_.send(HandheldPeer::merge_request(size, kind, destination, name));
      sent != 0) {
    return failure_of_code(sent);
  }
  if (const int sent = peer_.send_block(block, progress_); sent != 0) {
    Received failed;
    failed.code = sent;
    // As in transmit, the code for the abort is known to the link and not to the return value.
    if (sent == LINK_ABORTED) failed.abort_code = peer_.link().last_abort_code();
    return failure_of(failed);
  }
  // Reading, merging and writing the file all send keep-alives as they go.
  Outcome outcome;
  Received next =
      past_keep_alives(outcome, keep_alive_budget(REQ_MERGE, count_entries(block), destination));
  if (next.code == PEER_SEQUENCE_BROKEN) return outcome;
  // With MERGE_TO_PC the result stays on the server's side and the status follows at once. The
  // other destinations get the merged block back first.
  if (!next.ok() || destination == MERGE_TO_PC) {
    return status_after(std::move(next), std::move(outcome));
  }
  if (next.bytes.size() != kSizePacketLength) return broken("the merged block was expected");
  return block_then_status(std::move(next), std::move(outcome));
}

Outcome ClientSession::check_file(std::uint8_t kind, const std::string& name) {
  if (const int sent = peer_.send(HandheldPeer::check_file_request(kind, name)); sent != 0) {
    return failure_of_code(sent);
  }
  // One packet is read directly, without passing over keep-alives: an empty one means success and
  // an abort comes back as a failure.
  const Received r = peer_.receive();
  if (!r.ok()) return failure_of(r);
  if (!r.bytes.empty()) return broken("the file check gave more than an empty packet");
  return {};
}

Outcome ClientSession::load_defaults(Defaults& defaults) {
  if (const int sent = peer_.send(HandheldPeer::load_defaults_request()); sent != 0) {
    return failure_of_code(sent);
  }
  // The order is fixed: name, an empty packet from the client, then path. The two packets look
  // alike, so only their order tells them apart.
  const Received name = peer_.receive();
  if (!name.ok()) return failure_of(name);
  if (!counted_value(name.bytes, kMaxDefaultName, defaults.name)) {
    return broken("the saved name packet is malformed");
  }
  // Asks for the second value; the path is not acknowledged after it arrives.
  if (const int sent = peer_.send_empty(); sent != 0) return failure_of_code(sent);
  const Received path = peer_.receive();
  if (!path.ok()) return failure_of(path);
  // The name is already stored by now, so after a failure here defaults may hold a new name with
  // the old path.
  if (!counted_value(path.bytes, kMaxDefaultPath, defaults.path)) {
    return broken("the saved path packet is malformed");
  }
  return {};
}

Outcome ClientSession::save_default(std::uint8_t code, const std::string& value) {
  if (const int sent = peer_.send(HandheldPeer::save_default_request(code, value)); sent != 0) {
    return failure_of_code(sent);
  }
  // KESTO.TXT may be another request's for a while: keep-alives meanwhile.
  Outcome outcome;
  // The request code also selects the budget, so a code other than the two for saving defaults
  // would allow no keep-alives.
  const Received r = past_keep_alives(outcome, keep_alive_budget(code, 0));
  if (r.code == PEER_SEQUENCE_BROKEN) return outcome;
  if (!r.ok()) {
    Outcome failed = failure_of(r);
    // Kept on failure too, so the caller can see how long the server was waiting before it gave
    // up.
    failed.keep_alives = outcome.keep_alives;
    return failed;
  }
  // Unlike the file requests, a save ends with an empty packet and no status screen, so line1 and
  // line2 stay empty.
  if (!r.bytes.empty()) return broken("the save gave more than an empty packet");
  return outcome;
}

}  // namespace kesto::tallymate
