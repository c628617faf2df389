#include "diary/block_transfer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/link_transport.h"
#include "tests/support/menu_block.h"
#include "tests/support/state_fixture.h"
#include "tests/support/temp_dir.h"
#include "texts/texts.h"

namespace kesto {
namespace {

using testing::StateFixture;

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

// The packet the server's side receives next, waiting at most two seconds.
Received next_at_server(StateFixture& f) {
  f.server_link->set_receive_timeout(2000);
  Received r;
  r.bytes.resize(kMaxPacket);
  const int n = f.state.link.receive(r.bytes.data(), r.bytes.size());
  r.code = std::min(n, 0);
  r.bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
  return r;
}

// Everything the server sent, read once its end of the link is closed (in a
// death test the child's copy closed as it ended).
std::vector<Bytes> packets_sent(StateFixture& f) {
  f.server_link->close();
  std::vector<Bytes> packets;
  for (;;) {
    Received r = f.peer.receive();
    if (!r.ok()) {
      EXPECT_EQ(r.code, LINK_ENDED) << "abort code " << r.abort_code;
      return packets;
    }
    packets.push_back(r.bytes);
  }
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

// The console of a death test's child, saved as it exits for the parent to read.
StateFixture* g_dying = nullptr;
void save_console_at_exit() {
  testing::write_file("child.out", g_dying->platform.out);
  testing::write_file("child.err", g_dying->platform.err);
}
void keep_console(StateFixture& f) {
  g_dying = &f;
  std::atexit(save_console_at_exit);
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
    StateFixture f;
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
    send_block(f.state, static_cast<std::uint16_t>(c.size), block.data());
    const Received next = next_at_server(f);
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
// in the middle of a request (status 1).
TEST(SendBlockDeathTest, SendsEachPieceOnlyAfterTheHandheldAnsweredTheLastPacket) {
  const Bytes block = pattern(600);
  const std::vector<std::size_t> sequence = {2, 255, 255, 90};
  for (std::size_t acks = 0; acks < sequence.size(); ++acks) {
    SCOPED_TRACE(acks);
    StateFixture f;
    for (std::size_t i = 0; i < acks; ++i) f.peer.send_empty();
    ::shutdown(f.fds.peer, SHUT_WR);
    EXPECT_EXIT(send_block(f.state, 600, block.data()), ::testing::ExitedWithCode(EXIT_FATAL), "");
    const std::vector<std::size_t> expected(
        sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(acks + 1));
    EXPECT_EQ(lengths(packets_sent(f)), expected);
  }
}

// --- receive_block ------------------------------------------------------------

TEST(ReceiveBlockTest, OpensWithAnEmptyPacketAcknowledgesEachPieceAndWaitsOnceMore) {
  for (const std::size_t size : {600, 510, 300, 1, 0}) {
    SCOPED_TRACE(size);
    StateFixture f;
    const Bytes block = size == 1 ? Bytes{0} : pattern(size);
    const std::vector<Bytes> pieces = pieces_of(block);
    for (const Bytes& piece : pieces) f.peer.send(piece);
    f.peer.send_empty();  // the end of the transfer
    f.peer.send(kSentinel);
    // A block left by an earlier request is released, not leaked.
    f.state.work_block = static_cast<std::uint8_t*>(f.platform.allocate(10));
    const long live = f.platform.live_allocations();

    receive_block(f.state, f.state.work_block, static_cast<std::uint16_t>(size));

    EXPECT_EQ(next_at_server(f).bytes, kSentinel) << "one receive per piece and one final wait";
    EXPECT_EQ(f.platform.live_allocations(), live);
    ASSERT_NE(f.state.work_block, nullptr);
    EXPECT_TRUE(Bytes(f.state.work_block, f.state.work_block + size) == block);
    EXPECT_EQ(f.state.work_block[size], 0) << "the spare byte";
    const std::vector<Bytes> sent = packets_sent(f);
    EXPECT_EQ(sent, std::vector<Bytes>(pieces.size() + 1, Bytes{}));
  }
}

TEST(ReceiveBlockTest, TakesALargeBlockFromTheHandheldPacketByPacket) {
  StateFixture f;
  const Bytes block = pattern(65535);
  f.server_link->set_receive_timeout(2000);
  int handheld_result = -1;
  std::thread handheld([&] {
    handheld_result = f.peer.send_block(block);
    f.peer.send(kSentinel);
  });
  receive_block(f.state, f.state.handheld_block, 65535);
  const Received next = next_at_server(f);
  handheld.join();
  EXPECT_EQ(handheld_result, 0);
  EXPECT_EQ(next.bytes, kSentinel);
  EXPECT_TRUE(Bytes(f.state.handheld_block, f.state.handheld_block + 65535) == block);
  EXPECT_EQ(f.state.handheld_block[65535], 0);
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
    StateFixture f;
    for (const Bytes& piece : c.pieces) f.peer.send(piece);
    f.peer.send_empty();
    f.peer.send(kSentinel);

    receive_block(f.state, f.state.work_block, c.size);

    EXPECT_EQ(next_at_server(f).bytes, c.next);
    EXPECT_TRUE(Bytes(f.state.work_block, f.state.work_block + c.size) == c.block);
    EXPECT_EQ(f.state.work_block[c.size], 0) << "the spare byte";
    EXPECT_EQ(packets_sent(f), std::vector<Bytes>(c.acknowledgements + 1, Bytes{}));
  }
}

// When the handheld has sent only some pieces and then ends the link, the
// server has sent the opening packet and one acknowledgement for each piece
// it took, and no more; after the last piece it waits once more, and ends
// there (at the link's end, in the middle of a request: status 1) instead of
// returning.
TEST(ReceiveBlockDeathTest, AnswersEachPieceBeforeItTakesTheNext) {
  const std::vector<Bytes> pieces = pieces_of(pattern(600));
  for (std::size_t sent = 0; sent <= pieces.size(); ++sent) {
    SCOPED_TRACE(sent);
    StateFixture f;
    for (std::size_t i = 0; i < sent; ++i) f.peer.send(pieces[i]);
    ::shutdown(f.fds.peer, SHUT_WR);
    EXPECT_EXIT(receive_block(f.state, f.state.work_block, 600),
                ::testing::ExitedWithCode(EXIT_FATAL), "");
    EXPECT_EQ(packets_sent(f), std::vector<Bytes>(sent + 1, Bytes{}));
  }
}

TEST(ReceiveBlockDeathTest, NoMemoryForTheBlockAbortsWithCode6AndSendsNothingElse) {
  StateFixture f;
  f.platform.fail_allocation(1);
  EXPECT_EXIT(
      {
        keep_console(f);
        receive_block(f.state, f.state.work_block, 600);
      },
      ::testing::ExitedWithCode(EXIT_FATAL), "");
  const Received first = f.peer.receive();
  EXPECT_EQ(first.code, LINK_ABORTED);
  EXPECT_EQ(first.abort_code, ABORT_OUT_OF_MEMORY);
  EXPECT_EQ(lengths(packets_sent(f)), std::vector<std::size_t>{});
  EXPECT_EQ(testing::read_file("child.out"), "");
  EXPECT_EQ(testing::read_file("child.err"), "");
}

// --- handle_menu_texts -------------------------------------------------------

TEST(HandleMenuTextsTest, ReloadsTheTextSetAndSendsTheMenuBlockWithoutAWaitAfterIt) {
  const Bytes menu = testing::expected_menu_block();
  ASSERT_EQ(menu.size(), kMenuBlockSize);
  const struct {
    std::uint8_t language;
    const char* truncated;
  } cases[] = {
      {0, "Text truncated"},
      {1, "Le characteurs sont truncatmont"},
      {2, "Die text ist truncauatelamant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    StateFixture f;  // English loaded
    f.state.texts.language = c.language;
    std::fill(std::begin(f.state.texts.message_table), std::end(f.state.texts.message_table),
              nullptr);
    f.peer.send_empty();
    f.peer.send_empty();
    f.peer.send(kSentinel);

    handle_menu_texts(f.state);

    EXPECT_EQ(next_at_server(f).bytes, kSentinel);
    EXPECT_EQ(packets_sent(f), (std::vector<Bytes>{{0, 223}, menu, {}}));
    ASSERT_NE(f.state.texts.message_table[MSG_TEXT_TRUNCATED], nullptr);
    EXPECT_STREQ(f.state.texts.message_table[MSG_TEXT_TRUNCATED], c.truncated);
  }
}

}  // namespace
}  // namespace kesto
