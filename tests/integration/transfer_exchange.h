// The handheld's side of TRANSMIT, RECEIVE and MERGE, keep-alives included.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "handheld/peer.h"
#include "tests/integration/harness.h"

namespace kesto::testing {

inline const Bytes kKeepAlive{255, 255};

// Receives packets, answering each keep-alive with an empty packet, until
// one that is not a keep-alive (or a failure) arrives.
inline Received after_keep_alives(ServerRun& run, int& keep_alives) {
  for (;;) {
    Received r = run.peer().receive();
    if (!r.ok() || r.bytes != kKeepAlive) return r;
    ++keep_alives;
    run.send_empty();
  }
}

struct TransferOutcome {
  int keep_alives = 0;
  Received block;  // the block the server sent (RECEIVE, MERGE to the handheld)
  bool block_sent = false;
  Received status;  // the status packet, or the abort that came instead
};

// Gathers a block whose size packet has arrived: acknowledgements, pieces of
// at most 255 bytes, end packet, as many bytes as announced.
inline Received gather_block(ServerRun& run, const Received& size_packet) {
  Received block = run.peer().receive_block_after(size_packet);
  EXPECT_NE(block.code, PEER_SEQUENCE_BROKEN) << "the block transfer's packets";
  return block;
}

inline TransferOutcome transmit(ServerRun& run, std::uint8_t kind, const std::string& name,
                                const Bytes& block, int announced = -1) {
  TransferOutcome outcome;
  const auto size = static_cast<std::uint16_t>(announced < 0 ? block.size() : announced);
  run.send(HandheldPeer::transmit_request(size, kind, name));
  EXPECT_EQ(run.peer().send_block(block), 0);
  outcome.status = after_keep_alives(run, outcome.keep_alives);
  return outcome;
}

// After the request (and for MERGE the handheld's block): keep-alives, then
// the block if one comes, then the status.
inline TransferOutcome take_result(ServerRun& run) {
  TransferOutcome outcome;
  Received next = after_keep_alives(run, outcome.keep_alives);
  if (next.ok() && next.bytes.size() == 2) {
    outcome.block = gather_block(run, next);
    outcome.block_sent = true;
    run.send_empty();  // the handheld has the block
    next = run.peer().receive();
  }
  outcome.status = next;
  return outcome;
}

inline TransferOutcome receive(ServerRun& run, std::uint8_t kind, const std::string& name) {
  run.send(HandheldPeer::receive_request(kind, name));
  return take_result(run);
}

inline TransferOutcome merge(ServerRun& run, std::uint8_t kind, std::uint8_t destination,
                             const std::string& name, const Bytes& handheld) {
  run.send(HandheldPeer::merge_request(static_cast<std::uint16_t>(handheld.size()), kind,
                                       destination, name));
  EXPECT_EQ(run.peer().send_block(handheld), 0);
  return take_result(run);
}

}  // namespace kesto::testing
