#include "session/handheld_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/menu_block.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::SessionFixture;

// A packet that no step of a transfer sends: when the server receives it
// next, it waited exactly as often as it should have.
const Bytes kSentinel = {42};

// Distinct bytes in every piece, so that a piece sent from the wrong offset shows.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 255);
  return bytes;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The pieces in which the handheld sends a block; even an empty one takes a piece.
std::vector<Bytes> pieces_of(const Bytes& block) {
  std::vector<Bytes> pieces;
  std::size_t position = 0;
  do {
    const std::size_t piece = std::min<std::size_t>(255, block.size() - position);
    pieces.push_back(slice(block, position, piece));
    position += piece;
  } while (position < block.size());
  return pieces;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<std::size_t> lengths(const std::vector<Bytes>& packets) {
  std::vector<std::size_t> result;
  for (const Bytes& p : packets) result.push_back(p.size());
  return result;
}

// --- send_block ---------------------------------------------------------------

struct SendCase {
  std::size_t size;
  Bytes size_packet;
  std::size_t full_pieces;  // of 255 bytes
  std::size_t last_piece;   // 0: none
};

TEST(SendBlockTest, SendsTheSizeThenPiecesOf255ThenTheEndPacketAndWaitsAfterEachPiece) {
  const SendCase cases[] = {
      {600, {2, 88}, 2, 90}, {1, {0, 1}, 0, 1},           {510, {1, 254}, 2, 0},
      {300, {1, 44}, 1, 45}, {32768, {128, 0}, 128, 128}, {65535, {255, 255}, 257, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.size);
    SessionFixture f;
    // The empty entry block is the single end marker.
    const Bytes block = c.size == 1 ? Bytes{0} : pattern(c.size);
    // A server that waits where it should not fails its receive instead of hanging.
    f.server_link->set_receive_timeout(2000);

    // The handheld answers each packet but the end packet, then sends the sentinel.
    std::vector<Bytes> packets;
    std::thread handheld([&] {
      for (Received r = f.peer.receive(); r.ok(); r = f.peer.receive()) {
        packets.push_back(r.bytes);
        if (r.bytes.empty()) break;
        f.peer.send_empty();
      }
      f.peer.send(kSentinel);
    });
    EXPECT_TRUE(send_block(f.session, static_cast<std::uint16_t>(c.size), block.data()).ok());
    const Received next = f.next_at_server();
    handheld.join();

    EXPECT_EQ(next.bytes, kSentinel) << "one wait for the size and one per piece, none after";
    std::vector<std::size_t> expected_lengths = {2};
    expected_lengths.insert(expected_lengths.end(), c.full_pieces, 255);
    if (c.last_piece > 0) expected_lengths.push_back(c.last_piece);
    expected_lengths.push_back(0);
    ASSERT_EQ(lengths(packets), expected_lengths);
    EXPECT_EQ(packets.front(), c.size_packet);
    Bytes data;
    for (std::size_t i = 1; i + 1 < packets.size(); ++i) data = joined(data, packets[i]);
    EXPECT_TRUE(data == block);
  }
}

// With only n acknowledgements the server sends nothing beyond the packet
// that awaits the next one: it ends there, as the handheld has ended the link
// in the middle of a request (a cut: status 1).
TEST(SendBlockTest, SendsEachPieceOnlyAfterTheHandheldAnsweredTheLastPacket) {
  const Bytes block = pattern(600);
  const std::vector<std::size_t> sequence = {2, 255, 255, 90};
  for (std::size_t acks = 0; acks < sequence.size(); ++acks) {
    SCOPED_TRACE(acks);
    SessionFixture f;
    for (std::size_t i = 0; i < acks; ++i) f.peer.send_empty();
    ::shutdown(f.fds.peer, SHUT_WR);
    EXPECT_EQ(send_block(f.session, 600, block.data()), Status::link_cut());
    const std::vector<std::size_t> expected(
        sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(acks + 1));
    EXPECT_EQ(lengths(f.packets_sent()), expected);
  }
}

// --- receive_block ------------------------------------------------------------

TEST(ReceiveBlockTest, OpensWithAnEmptyPacketAcknowledgesEachPieceAndWaitsOnceMore) {
  for (const std::size_t size : {600, 510, 300, 1, 0}) {
    SCOPED_TRACE(size);
    SessionFixture f;
    const Bytes block = size == 1 ? Bytes{0} : pattern(size);
    const std::vector<Bytes> pieces = pieces_of(block);
    for (const Bytes& piece : pieces) f.peer.send(piece);
    f.peer.send_empty();  // the end of the transfer
    f.peer.send(kSentinel);
    // A block left by an earlier request is released, not leaked.
    ASSERT_TRUE(f.session.work_block.renew(10).ok());
    const long live = f.platform.live_allocations();

    EXPECT_TRUE(
        receive_block(f.session, f.session.work_block, static_cast<std::uint16_t>(size)).ok());

    EXPECT_EQ(f.next_at_server().bytes, kSentinel) << "one receive per piece and one final wait";
    EXPECT_EQ(f.platform.live_allocations(), live);
    ASSERT_NE(f.session.work_block.data(), nullptr);
    EXPECT_EQ(f.session.work_block.size(), size);
    EXPECT_TRUE(Bytes(f.session.work_block.data(), f.session.work_block.data() + size) == block);
    EXPECT_EQ(f.session.work_block.data()[size], 0) << "the spare byte";
    const std::vector<Bytes> sent = f.packets_sent();
    EXPECT_EQ(sent, std::vector<Bytes>(pieces.size() + 1, Bytes{}));
  }
}

TEST(ReceiveBlockTest, TakesALargeBlockFromTheHandheldPacketByPacket) {
  SessionFixture f;
  const Bytes block = pattern(65535);
  f.server_link->set_receive_timeout(2000);
  int handheld_result = -1;
  std::thread handheld([&] {
    handheld_result = f.peer.send_block(block);
    f.peer.send(kSentinel);
  });
  EXPECT_TRUE(receive_block(f.session, f.session.handheld_block, 65535).ok());
  const Received next = f.next_at_server();
  handheld.join();
  EXPECT_EQ(handheld_result, 0);
  EXPECT_EQ(next.bytes, kSentinel);
  EXPECT_TRUE(Bytes(f.session.handheld_block.data(), f.session.handheld_block.data() + 65535) ==
              block);
  EXPECT_EQ(f.session.handheld_block.data()[65535], 0);
}

// The handheld never sends more than it announced; when it does, each piece
// is received with a maximum no larger than the room left, so the excess of a
// piece is dropped, and the transfer stops once the announced size is in.
// A whole piece beyond it is taken as the packet that ends the transfer.
// Under the sanitizer build any byte written past size + 1 shows as well.
TEST(ReceiveBlockTest, NeverStoresMoreThanTheAnnouncedSize) {
  const Bytes a = pattern(260);
  const Bytes b(100, 0xB5);
  struct {
    const char* name;
    std::uint16_t size;
    std::vector<Bytes> pieces;  // the end packet and the sentinel follow
    Bytes block;
    std::size_t acknowledgements;
    Bytes next;  // what the server would receive after the transfer
  } const cases[] = {
      {"a piece larger than the room left",
       300,
       {slice(a, 0, 255), b},
       joined(slice(a, 0, 255), slice(b, 0, 45)),
       2,
       kSentinel},
      {"a packet of 260 bytes, the longest a frame carries",
       300,
       {a, slice(b, 0, 45)},
       joined(slice(a, 0, 255), slice(b, 0, 45)),
       2,
       kSentinel},
      {"a whole piece more than announced",
       10,
       {slice(a, 0, 10), b},
       slice(a, 0, 10),
       1,
       Bytes{}},  // the final wait took the extra piece; the end packet is left over
      {"bytes for a block of size 0", 0, {slice(a, 0, 5)}, Bytes{}, 1, kSentinel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    for (const Bytes& piece : c.pieces) f.peer.send(piece);
    f.peer.send_empty();
    f.peer.send(kSentinel);

    EXPECT_TRUE(receive_block(f.session, f.session.work_block, c.size).ok());

    EXPECT_EQ(f.next_at_server().bytes, c.next);
    EXPECT_TRUE(Bytes(f.session.work_block.data(), f.session.work_block.data() + c.size) ==
                c.block);
    EXPECT_EQ(f.session.work_block.data()[c.size], 0) << "the spare byte";
    EXPECT_EQ(f.packets_sent(), std::vector<Bytes>(c.acknowledgements + 1, Bytes{}));
  }
}

// When the handheld has sent only some pieces and then ends the link, the
// server has sent the opening packet and one acknowledgement for each piece
// it took, and no more; after the last piece it waits once more, and ends
// there, with the link's end in the middle of a request (a cut: status 1)
// as its result.
TEST(ReceiveBlockTest, AnswersEachPieceBeforeItTakesTheNext) {
  const std::vector<Bytes> pieces = pieces_of(pattern(600));
  for (std::size_t sent = 0; sent <= pieces.size(); ++sent) {
    SCOPED_TRACE(sent);
    SessionFixture f;
    for (std::size_t i = 0; i < sent; ++i) f.peer.send(pieces[i]);
    ::shutdown(f.fds.peer, SHUT_WR);
    EXPECT_EQ(receive_block(f.session, f.session.work_block, 600), Status::link_cut());
    EXPECT_EQ(f.packets_sent(), std::vector<Bytes>(sent + 1, Bytes{}));
  }
}

TEST(ReceiveBlockTest, NoMemoryForTheBlockAbortsWithCode6AndSendsNothing) {
  SessionFixture f;
  ASSERT_TRUE(f.session.work_block.renew(10).ok());
  std::uint8_t* earlier = f.session.work_block.data();
  f.platform.fail_allocation(1);
  EXPECT_EQ(receive_block(f.session, f.session.work_block, 600),
            Status::abort(ABORT_OUT_OF_MEMORY));
  EXPECT_EQ(f.session.work_block.data(), earlier) << "the earlier block is kept";
  EXPECT_EQ(lengths(f.packets_sent()), std::vector<std::size_t>{});
  EXPECT_EQ(f.platform.out, "");
  EXPECT_EQ(f.platform.err, "");
}

}  // namespace
}  // namespace kesto
