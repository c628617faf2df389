// One link session with the server, played as the handheld plays it: the
// language handshake, then requests, each packet sequence exactly as the
// server runs it, keep-alives answered wherever the server may send them.
//
// Every request gives an Outcome. After a request that ends with the
// server's final wait (all but the menu and progress texts), the caller
// either sends finish_request() to take another request or closes the link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "entry/block.h"
#include "handheld/peer.h"
#include "link/link.h"
#include "link/protocol.h"

namespace kesto::tallymate {

// An outcome code for packets that do not follow the server's sequence.
inline constexpr int SESSION_SEQUENCE_BROKEN = PEER_SEQUENCE_BROKEN;
// An outcome code for a request that the server completed but whose block
// could not be kept in the store (see Outcome::broken for why).
inline constexpr int SESSION_STORE_FAILED = -2;
// An outcome code for a server that sent no ready packet because it is past
// its handshake: still in an earlier link session, it answers requests.
inline constexpr int SESSION_PAST_HANDSHAKE = -3;

struct Outcome {
  int code = 0;  // 0, LINK_ABORTED, another link error, SESSION_SEQUENCE_BROKEN or _STORE_FAILED
  std::int16_t abort_code = 0;  // when code is LINK_ABORTED
  std::string broken;           // when SESSION_SEQUENCE_BROKEN or _STORE_FAILED: what was wrong
  int keep_alives = 0;
  // The status screen (TRANSMIT, RECEIVE, MERGE): two lines of 16 characters.
  std::string line1, line2;
  // The block the server sent (RECEIVE, MERGE to the handheld or both).
  std::optional<Bytes> block;
  bool ok() const { return code == 0; }
  bool aborted() const { return code == LINK_ABORTED; }
};

// The most keep-alives a server can need for a request: one before each
// enlargement of a block it builds (at most kBlockGrowths a block), one
// before each entry it writes to a PC file past the first
// kEntriesBeforeKeepAlive (link/protocol.h), and one a
// second while it waits for a file that another request holds (at most
// kBusyFileKeepAlives: it gives up after 60 s), and one a second while the
// sync program of KSSYNC runs after a PC file is written (at most
// kSyncKeepAlives of link/protocol.h: it is stopped after its bound).
// TRANSMIT waits for its PC file, writes the handheld's entries and syncs;
// RECEIVE builds one block; MERGE builds two and, to the PC or both, waits
// for its PC file, writes a merged block of at most kMostBlockEntries and
// syncs; a save of a default waits for KESTO.TXT. A server that sends more is broken: the request
// ends with SESSION_SEQUENCE_BROKEN and nothing is kept of it.
inline constexpr int kBusyFileKeepAlives = 60;
// kBlockGrowths and kMostBlockEntries: entry/block.h.
int keep_alive_budget(std::uint8_t request, std::size_t handheld_entries,
                      std::uint8_t destination = MERGE_TO_BOTH);

struct Defaults {
  std::optional<std::string> name;  // nullopt: none saved
  std::optional<std::string> path;
};

// The handheld's side of a session (the server's own is kesto::Session,
// session/session.h).
class ClientSession {
 public:
  explicit ClientSession(StreamLink& link) : peer_(link) {}

  // Progress of block transfers (for a progress bar); none by default.
  void on_progress(BlockProgress progress) { progress_ = std::move(progress); }

  // The server's empty packet, the language byte, the server's empty packet.
  Outcome handshake(std::uint8_t language);
  // The two halves of the handshake: the server's ready packet, then the
  // language byte and the server's empty packet.
  Outcome await_ready();
  Outcome send_language(std::uint8_t language);

  Outcome menu_texts(Bytes& block);
  Outcome progress_text(std::uint8_t which, std::string& text);
  Outcome transmit(std::uint8_t kind, const std::string& name, const Bytes& block);
  Outcome receive(std::uint8_t kind, const std::string& name);
  Outcome merge(std::uint8_t kind, std::uint8_t destination, const std::string& name,
                const Bytes& block);
  Outcome check_file(std::uint8_t kind, const std::string& name);
  Outcome load_defaults(Defaults& defaults);
  Outcome save_default(std::uint8_t code, const std::string& value);

  // The empty packet that ends the server's final wait: it takes the next request.
  int finish_request() { return peer_.send_empty(); }

 private:
  Outcome status_after(Received next, Outcome outcome);
  // The next packet that is not a keep-alive, each keep-alive on the way
  // answered and counted in outcome; past budget, PEER_SEQUENCE_BROKEN and
  // outcome says why.
  Received past_keep_alives(Outcome& outcome, int budget);
  Outcome block_then_status(Received size_packet, Outcome outcome);

  HandheldPeer peer_;
  BlockProgress progress_;
};

// The outcome of a failed link call.
Outcome failure_of(const Received& received);
Outcome failure_of_code(int code);

}  // namespace kesto::tallymate
