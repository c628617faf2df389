/*
 * Tests the handheld side of the link in two parts: the request builders against literal byte
 * lists, and the packet and block calls against a server end that the test plays over a socket
 * pair. No thread is started, so each test queues the server's packets first, then calls the peer,
 * and only then looks at what the peer sent. That last step closes the peer's link, so it ends the
 * use of a connection, and connect() must make a new pair before anything more is exchanged.
 */
#include "handheld/peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace kesto {
namespace {

TEST(Requests, BuiltAsTheServerDecodesThem) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes expected;
  };
  // A size travels high byte first: 600 is 2 * 256 + 88, hence 2, 88. Receive and check file take
  // no size but carry two zero bytes in its place, so the kind is the fourth byte in them as well.
  const Case cases[] = {
      {"transmit",
       HandheldPeer::transmit_request(600, 0, "D.TXT"),
       {7, 2, 88, 0, 0, 'D', '.', 'T', 'X', 'T'}},
      {"receive", HandheldPeer::receive_request(1, "A:\\X"), {12, 0, 0, 1, 0, 'A', ':', '\\', 'X'}},
      {"merge", HandheldPeer::merge_request(0xFFFF, 0, 2, "M"), {15, 0xFF, 0xFF, 0, 2, 'M'}},
      {"check file", HandheldPeer::check_file_request(3, "C"), {11, 0, 0, 3, 0, 'C'}},
      {"save name",
       HandheldPeer::save_default_request(9, "DIARY"),
       {9, 5, 'D', 'I', 'A', 'R', 'Y'}},
      {"save empty path", HandheldPeer::save_default_request(10, ""), {10, 0}},
      {"transmit without name", HandheldPeer::transmit_request(1, 0, ""), {7, 0, 1, 0, 0}},
      {"load defaults", HandheldPeer::load_defaults_request(), {8}},
      {"menu texts", HandheldPeer::menu_texts_request(), {13}},
      {"progress text", HandheldPeer::progress_text_request(2), {14, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.request, c.expected) << c.what;
}

TEST(Requests, SavedValueIsCutTo255BytesToMatchItsLength) {
  const Bytes request = HandheldPeer::save_default_request(10, std::string(300, 'p'));
  // The code, the length byte and 255 characters. Uncut, a length of 300 would wrap to 44 in its
  // single byte and no longer match the value.
  ASSERT_EQ(request.size(), 2u + 255u);
  EXPECT_EQ(request[1], 255);
}

// The peer on one end of a socket pair; the test plays the server on the
// other. Packets the peer will wait for are sent beforehand: the socket
// keeps them until the peer reads.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(); }

  // A fresh pair, for each case of a table.
  void connect() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // A socket pair carries both directions, so each link reads and writes through the same
    // descriptor.
    peer_link_ = std::make_unique<StreamLink>(fds[0], fds[0]);
    server_ = std::make_unique<StreamLink>(fds[1], fds[1]);
    // Bounds the wait, so that a packet missing from a test's script ends in a failure and not in
    // a hang.
    peer_link_->set_receive_timeout(5000);
    server_->set_receive_timeout(5000);
    // The peer keeps a reference to its link, so it has to be rebuilt whenever the link is
    // replaced.
    peer_ = std::make_unique<HandheldPeer>(*peer_link_);
  }

  // A failed ASSERT leaves only this helper: the calling test runs on, already marked as failed.
  void server_sends(const Bytes& packet) {
    ASSERT_EQ(server_->send(packet.data(), packet.size()), 0);
  }
  void server_sends_empty(int count) {
    for (int i = 0; i < count; ++i) server_sends({});
  }
  // Every packet the peer sent, up to the end of its stream.
  std::vector<Bytes> sent_by_peer() {
    // Closing the peer's end is what lets the loop below finish: the server reads what is still
    // queued and then gets LINK_ENDED.
    peer_link_->close();
    std::vector<Bytes> packets;
    for (;;) {
      Bytes packet(kMaxPacket);
      const int n = server_->receive(packet.data(), packet.size());
      // Only a negative result ends the loop. Zero is an empty packet, such as an acknowledgement,
      // and is kept.
      if (n < 0) {
        EXPECT_EQ(n, LINK_ENDED);
        return packets;
      }
      packet.resize(static_cast<std::size_t>(n));
      packets.push_back(packet);
    }
  }

  // The pattern repeats every 251 bytes, not every 255, so pieces differ: the second begins with
  // 255 % 251 = 4 and the third with 8. Swapped or repeated pieces would therefore show.
  static Bytes counting(std::size_t size) {
    Bytes block(size);
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i % 251);
    return block;
  }

  // Members are destroyed in reverse order, so the peer goes before the link it refers to.
  std::unique_ptr<StreamLink> peer_link_;
  std::unique_ptr<StreamLink> server_;
  std::unique_ptr<HandheldPeer> peer_;
};

TEST_F(PeerTest, ReceiveGivesPacketOrCode) {
  server_sends({1, 2, 3});
  server_->abort(-67);
  Received packet = peer_->receive();
  EXPECT_TRUE(packet.ok());
  EXPECT_EQ(packet.bytes, Bytes({1, 2, 3}));
  Received aborted = peer_->receive();
  EXPECT_EQ(aborted.code, LINK_ABORTED);
  EXPECT_EQ(aborted.abort_code, -67);
  server_->close();
  EXPECT_EQ(peer_->receive().code, LINK_ENDED);
}

// Piece lengths the server sees for a block, the end packet last.
TEST_F(PeerTest, SendBlockInPiecesOf255) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {{0, {0, 0}},  // one (empty) data packet, then the end
                        {1, {1, 0}},
                        {255, {255, 0}},
                        {510, {255, 255, 0}},
                        {600, {255, 255, 90, 0}}};
  for (const Case& c : cases) {
    connect();
    const Bytes block = counting(c.size);
    // The count fits because the end packet is listed but not acknowledged, and "ready" takes its
    // place: for 600 bytes, one "ready" and three acknowledgements make four.
    server_sends_empty(static_cast<int>(c.pieces.size()));  // "ready", then one ack per piece
    EXPECT_EQ(peer_->send_block(block), 0) << c.size;
    const std::vector<Bytes> packets = sent_by_peer();
    // Must stop here on a mismatch, since the loop indexes c.pieces by packet.
    ASSERT_EQ(packets.size(), c.pieces.size()) << c.size;
    Bytes gathered;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].size(), c.pieces[i]) << c.size << " piece " << i;
      gathered.insert(gathered.end(), packets[i].begin(), packets[i].end());
    }
    EXPECT_EQ(gathered, block) << c.size;
  }
}

TEST_F(PeerTest, SendBlockStopsAtTheFirstFailure) {
  server_sends({});
  // Arrives where the first piece's acknowledgement is due.
  server_->abort(6);
  EXPECT_EQ(peer_->send_block(counting(600)), LINK_ABORTED);
  EXPECT_EQ(sent_by_peer().size(), 1u);  // the first piece only
}

TEST_F(PeerTest, ReceiveBlockGathersPiecesAndAcknowledgesEach) {
  const Bytes block = counting(600);
  server_sends({2, 88});
  server_sends(Bytes(block.begin(), block.begin() + 255));
  server_sends(Bytes(block.begin() + 255, block.begin() + 510));
  server_sends(Bytes(block.begin() + 510, block.end()));
  server_sends({});
  const Received received = peer_->receive_block();
  EXPECT_EQ(received.code, 0);
  EXPECT_EQ(received.bytes, block);
  // The size packet and the three pieces are acknowledged, the end packet is not.
  EXPECT_EQ(sent_by_peer(), std::vector<Bytes>(4));
}

TEST_F(PeerTest, ReceiveBlockOfNothing) {
  // With a size of 0 the end packet follows at once, without the empty data packet that send_block
  // sends for an empty block.
  server_sends({0, 0});
  server_sends({});
  const Received received = peer_->receive_block();
  EXPECT_EQ(received.code, 0);
  EXPECT_TRUE(received.bytes.empty());
  EXPECT_EQ(sent_by_peer(), std::vector<Bytes>(1));
}

TEST_F(PeerTest, ReceiveBlockNoticesABrokenSequence) {
  struct Case {
    const char* what;
    std::vector<Bytes> packets;
  };
  // The first two cases fail on the size packet alone, so nothing follows it. The others announce
  // 5 and 2 bytes but deliver 3, which is noticed once the end packet comes.
  const Case cases[] = {
      {"size packet of one byte", {{5}}},
      {"size packet of three bytes", {{0, 5, 0}}},
      {"fewer bytes than announced", {{0, 5}, {1, 2, 3}, {}}},
      {"more bytes than announced", {{0, 2}, {1, 2, 3}, {}}},
  };
  for (const Case& c : cases) {
    // Keeps packets that a broken transfer left unread out of the next case.
    connect();
    for (const Bytes& packet : c.packets) server_sends(packet);
    EXPECT_EQ(peer_->receive_block().code, PEER_SEQUENCE_BROKEN) << c.what;
  }
}

TEST_F(PeerTest, ReceiveBlockPassesOnAnAbort) {
  server_sends({0, 10});
  server_->abort(10);
  const Received received = peer_->receive_block();
  EXPECT_EQ(received.code, LINK_ABORTED);
  EXPECT_EQ(received.abort_code, 10);
}

TEST_F(PeerTest, KeepAlivesAreAnsweredAndCountedUntilAnotherPacket) {
  server_sends({255, 255});
  server_sends({255, 255});
  server_sends({255});       // one byte of 255 is no keep-alive
  server_sends({255, 255});  // left for the next wait
  int keep_alives = 0;
  const Received received = peer_->receive_answering_keep_alives(&keep_alives);
  EXPECT_TRUE(received.ok());
  EXPECT_EQ(received.bytes, Bytes({255}));
  // Two, not three: the wait stops at the single byte and leaves the last keep-alive unread.
  EXPECT_EQ(keep_alives, 2);
  EXPECT_EQ(sent_by_peer(), std::vector<Bytes>(2));  // one empty answer per keep-alive
}

TEST_F(PeerTest, KeepAliveWaitPassesOnAnAbort) {
  server_sends({255, 255});
  server_->abort(-70);
  int keep_alives = 0;
  const Received received = peer_->receive_answering_keep_alives(&keep_alives);
  EXPECT_EQ(received.code, LINK_ABORTED);
  EXPECT_EQ(received.abort_code, -70);
  // The count holds even when the wait fails: one keep-alive came before the abort.
  EXPECT_EQ(keep_alives, 1);
}

TEST_F(PeerTest, BlockTransfersReportTheirProgress) {
  const Bytes block = counting(600);
  server_sends({2, 88});
  server_sends(Bytes(block.begin(), block.begin() + 255));
  server_sends(Bytes(block.begin() + 255, block.begin() + 510));
  server_sends(Bytes(block.begin() + 510, block.end()));
  server_sends({});
  std::vector<std::size_t> seen;
  const Received received = peer_->receive_block([&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, 600u);
    seen.push_back(done);
  });
  EXPECT_EQ(received.code, 0);
  // Running totals, the last one 510 + 90. Neither the size packet nor the end packet causes a
  // call.
  EXPECT_EQ(seen, (std::vector<std::size_t>{255, 510, 600}));

  connect();
  seen.clear();
  server_sends_empty(4);
  EXPECT_EQ(peer_->send_block(block, [&](std::size_t done, std::size_t) { seen.push_back(done); }),
            0);
  EXPECT_EQ(seen, (std::vector<std::size_t>{255, 510, 600}));
}

}  // namespace
}  // namespace kesto
