#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "link/ending_signals.h"
#include "link/frame.h"
#include "link/link.h"

namespace kesto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes packet_frame(const Bytes& payload) {
  return encode_frame(kFramePacket, payload.data(), payload.size());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The link under test on one end of a socket pair; the test writes and reads
// the raw bytes of the other end.
class StreamLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    link_ = std::make_unique<StreamLink>(fds[0], fds[0]);
    link_->set_receive_timeout(5000);  // a fault shows as a failure, not a hang
    raw_ = fds[1];
  }
  void TearDown() override {
    if (raw_ >= 0) ::close(raw_);
  }

  void write_raw(const Bytes& bytes) {
    ASSERT_EQ(::write(raw_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_raw() {
    ::close(raw_);
    raw_ = -1;
  }
  // Everything the link has written so far (it writes whole frames at once).
  Bytes read_raw() {
    Bytes bytes(4096);
    pollfd entry{raw_, POLLIN, 0};
    if (poll(&entry, 1, 5000) != 1) return {};
    const ssize_t n = ::read(raw_, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }
  // One packet, or the error code in place of its bytes.
  int receive(Bytes& packet, std::size_t maximum = kMaxPacket) {
    packet.assign(maximum, 0xEE);
    const int result = link_->receive(packet.data(), maximum);
    packet.resize(result >= 0 ? static_cast<std::size_t>(result) : 0);
    return result;
  }

  std::unique_ptr<StreamLink> link_;
  int raw_ = -1;
};

TEST_F(StreamLinkTest, SendWritesOneWholeFrame) {
  const Bytes payload = {0xFF, 0xFF};
  ASSERT_EQ(link_->send(payload.data(), payload.size()), 0);
  EXPECT_EQ(read_raw(), Bytes({0x7E, 0x50, 0xFF, 0xFF, 0x97, 0xB5, 0x7E}));
  ASSERT_EQ(link_->send(nullptr, 0), 0);
  EXPECT_EQ(read_raw(), Bytes({0x7E, 0x50, 0xFD, 0xA2, 0x7E}));
}

TEST_F(StreamLinkTest, SendRefusesPacketsLongerThan260Bytes) {
  const Bytes too_long(kMaxPacket + 1, 1);
  EXPECT_EQ(link_->send(too_long.data(), too_long.size()), LINK_IO_ERROR);
  const Bytes longest(kMaxPacket, 0x7E);
  ASSERT_EQ(link_->send(longest.data(), longest.size()), 0);
  Bytes wire;
  while (wire.size() < packet_frame(longest).size()) {
    const Bytes more = read_raw();
    ASSERT_FALSE(more.empty());
    wire.insert(wire.end(), more.begin(), more.end());
  }
  EXPECT_EQ(wire, packet_frame(longest));
}

TEST_F(StreamLinkTest, AbortWritesTheCodeHighByteFirst) {
  link_->abort(-67);
  EXPECT_EQ(read_raw(), Bytes({0x7E, 0x41, 0xFF, 0xBD, 0xC8, 0x0B, 0x7E}));
}

TEST_F(StreamLinkTest, ReceivesEveryByteValueUnescaped) {
  Bytes payload(256);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(255 - i);
  write_raw(packet_frame(payload));
  Bytes packet;
  ASSERT_EQ(receive(packet), 256);
  EXPECT_EQ(packet, payload);
}

TEST_F(StreamLinkTest, LongestPacketArrivesWhole) {
  Bytes payload(kMaxPacket);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  write_raw(packet_frame(payload));
  Bytes packet;
  ASSERT_EQ(receive(packet), 260);
  EXPECT_EQ(packet, payload);
}

TEST_F(StreamLinkTest, SkipsBytesBeforeTheFirstFlag) {
  // Line noise before the first flag, an escape and a stray kind among it.
  write_raw(concat({{0x00, 0x50, 0x7D, 0x41, 0xFF}, packet_frame({9, 8})}));
  Bytes packet;
  ASSERT_EQ(receive(packet), 2);
  EXPECT_EQ(packet, Bytes({9, 8}));
}

TEST_F(StreamLinkTest, SkipsEmptyFramesAndTakesSingleFlagsBetweenFrames) {
  Bytes first = packet_frame({1});
  Bytes second = packet_frame({2});
  second.erase(second.begin());  // one flag shared by both frames
  write_raw(concat({{0x7E, 0x7E, 0x7E}, first, second, {0x7E, 0x7E}, packet_frame({3})}));
  Bytes packet;
  for (std::uint8_t expected : Bytes{1, 2, 3}) {
    ASSERT_EQ(receive(packet), 1);
    EXPECT_EQ(packet[0], expected);
  }
}

TEST_F(StreamLinkTest, StoresOnlyTheMaximumAndDropsTheRest) {
  write_raw(concat({packet_frame({1, 2, 3, 4, 5, 6}), packet_frame({7, 8}), packet_frame({9})}));
  Bytes buffer(6, 0xEE);
  ASSERT_EQ(link_->receive(buffer.data(), 4), 4);
  EXPECT_EQ(buffer, Bytes({1, 2, 3, 4, 0xEE, 0xEE}));
  // A plain wait: no buffer, maximum 0, any packet will do.
  EXPECT_EQ(link_->receive(nullptr, 0), 0);
  Bytes packet;
  ASSERT_EQ(receive(packet), 1);
  EXPECT_EQ(packet[0], 9);
}

// A packet longer than the room, even past 260 bytes, gives its first bytes
// and the rest is dropped; only a body over 1024 bytes is damaged.
TEST_F(StreamLinkTest, OverlongPacketsGiveWhatFitsTheRoom) {
  Bytes longest_body(kMaxFrameBody - 3);  // kind, payload and FCS: 1024 bytes
  for (std::size_t i = 0; i < longest_body.size(); ++i) {
    longest_body[i] = static_cast<std::uint8_t>(i * 7);
  }
  const Bytes too_long(kMaxFrameBody - 2, 1);  // a body of 1025 bytes
  struct Case {
    std::size_t length;
    std::size_t room;
  };
  for (const Case c : {Case{261, 260}, Case{300, 260}, Case{300, 1}, Case{longest_body.size(), 260},
                       Case{longest_body.size(), 0}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes into " << c.room);
    const Bytes payload(longest_body.begin(),
                        longest_body.begin() + static_cast<std::ptrdiff_t>(c.length));
    write_raw(concat({packet_frame(payload), packet_frame({0x42})}));
    Bytes buffer(c.room + 1, 0xEE);
    ASSERT_EQ(link_->receive(c.room == 0 ? nullptr : buffer.data(), c.room),
              static_cast<int>(c.room));
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(c.room),
                           buffer.begin()));
    EXPECT_EQ(buffer[c.room], 0xEE) << "nothing past the room";
    Bytes packet;
    ASSERT_EQ(receive(packet), 1) << "the rest was dropped";
    EXPECT_EQ(packet[0], 0x42);
  }
  write_raw(concat({packet_frame(too_long), packet_frame({0x43})}));
  Bytes packet;
  EXPECT_EQ(receive(packet), LINK_DAMAGED_FRAME);
  ASSERT_EQ(receive(packet), 1);
  EXPECT_EQ(packet[0], 0x43);
}

TEST_F(StreamLinkTest, FrameSplitAcrossManyReads) {
  const Bytes payload = {0x7E, 0x7D, 1, 2, 0x7E};
  const Bytes frame = packet_frame(payload);
  std::thread writer([this, &frame] {
    for (std::uint8_t byte : frame) {
      ASSERT_EQ(::write(raw_, &byte, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Bytes packet;
  const int result = receive(packet);
  writer.join();
  ASSERT_EQ(result, 5);
  EXPECT_EQ(packet, payload);
}

TEST_F(StreamLinkTest, TimedOutReceiveKeepsThePartialFrame) {
  const Bytes frame = packet_frame({0x7D, 4, 5});
  const auto middle = frame.begin() + 3;  // right after the escape byte
  write_raw(Bytes(frame.begin(), middle));
  link_->set_receive_timeout(50);
  Bytes packet;
  EXPECT_EQ(receive(packet), LINK_IO_ERROR);
  write_raw(Bytes(middle, frame.end()));
  ASSERT_EQ(receive(packet), 3);
  EXPECT_EQ(packet, Bytes({0x7D, 4, 5}));
}

// A peer that takes nothing: once the stream is full a send fails after its
// timeout instead of waiting for ever, and the frames sent before are whole.
TEST_F(StreamLinkTest, SendTimeoutEndsASendThePeerNeverTakes) {
  link_->set_send_timeout(50);
  const Bytes payload(200, 0x41);
  int sent = 0;
  int result = 0;
  while ((result = link_->send(payload.data(), payload.size())) == 0) ++sent;
  EXPECT_EQ(result, LINK_IO_ERROR);
  EXPECT_GT(sent, 0);
  // The other side reads the complete frames that went before.
  link_->set_send_timeout(0);
  StreamLink peer(::dup(raw_), ::dup(raw_));
  peer.set_receive_timeout(5000);
  Bytes got(kMaxPacket);
  for (int i = 0; i < sent; ++i) {
    ASSERT_EQ(peer.receive(got.data(), got.size()), 200) << i;
  }
}

TEST_F(StreamLinkTest, AbortFrameGivesLinkAbortedAndItsCode) {
  write_raw(encode_frame(kFrameAbort, Bytes({0xFF, 0xBD}).data(), 2));
  Bytes packet;
  EXPECT_EQ(receive(packet), LINK_ABORTED);
  EXPECT_EQ(link_->last_abort_code(), -67);
}

// Each damaged frame is reported once; the frame after it arrives intact.
TEST_F(StreamLinkTest, DamagedFramesAndRecovery) {
  Bytes bad_fcs = packet_frame({1, 2});
  bad_fcs[bad_fcs.size() - 2] ^= 0x10;
  // A good frame but for an escape right before its closing flag.
  Bytes escape_before_flag = packet_frame({1, 2});
  escape_before_flag.insert(escape_before_flag.end() - 1, kFrameEscape);
  Bytes overlong = {0x7E};
  overlong.insert(overlong.end(), 5000, 0x50);  // far past the 1024-byte body limit
  overlong.push_back(0x7E);
  const Bytes short_body = {0x7E, 0x50, 0xFD, 0x7E};
  const Bytes unknown_kind = encode_frame('Z', nullptr, 0);
  const Bytes bad_abort = encode_frame(kFrameAbort, Bytes({0xFF}).data(), 1);

  struct Case {
    const char* what;
    Bytes wire;
  };
  const Case cases[] = {{"wrong FCS", bad_fcs},         {"escape before flag", escape_before_flag},
                        {"overlong body", overlong},    {"short body", short_body},
                        {"unknown kind", unknown_kind}, {"abort of one byte", bad_abort}};
  for (const Case& c : cases) {
    write_raw(concat({c.wire, packet_frame({0x42})}));
    Bytes packet;
    EXPECT_EQ(receive(packet), LINK_DAMAGED_FRAME) << c.what;
    ASSERT_EQ(receive(packet), 1) << c.what;
    EXPECT_EQ(packet[0], 0x42) << c.what;
  }
}

TEST_F(StreamLinkTest, EndOfStreamInsideAFrameEndsTheLink) {
  const Bytes frame = packet_frame({1, 2, 3});
  write_raw(Bytes(frame.begin(), frame.begin() + 4));
  close_raw();
  Bytes packet;
  EXPECT_EQ(receive(packet), LINK_ENDED);
  EXPECT_EQ(receive(packet), LINK_ENDED);
}

TEST_F(StreamLinkTest, EndOfStreamAfterAFrameEndsTheLinkAfterThatPacket) {
  write_raw(packet_frame({7}));
  close_raw();
  Bytes packet;
  EXPECT_EQ(receive(packet), 1);
  EXPECT_EQ(receive(packet), LINK_ENDED);
}

TEST_F(StreamLinkTest, SendToAClosedPeerEndsTheLinkWithoutASignal) {
  close_raw();
  const Bytes payload(200, 1);
  EXPECT_EQ(link_->send(payload.data(), payload.size()), LINK_ENDED);
  link_->abort(6);  // failures ignored, and no SIGPIPE either
}

TEST_F(StreamLinkTest, CloseEndsTheLinkForTheOtherSide) {
  link_->close();
  Bytes byte(1);
  EXPECT_EQ(::read(raw_, byte.data(), 1), 0);
  EXPECT_EQ(link_->send(nullptr, 0), LINK_IO_ERROR);
  EXPECT_EQ(link_->receive(nullptr, 0), LINK_IO_ERROR);
}

TEST_F(StreamLinkTest, NonBlockingDescriptorStillWaitsForThePacket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  StreamLink link(fds[0], fds[0]);
  StreamLink other(fds[1], fds[1]);
  std::thread writer([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint8_t byte = 5;
    EXPECT_EQ(other.send(&byte, 1), 0);
  });
  std::uint8_t got = 0;
  EXPECT_EQ(link.receive(&got, 1), 1);
  writer.join();
  EXPECT_EQ(got, 5);
}

// SIGINT, SIGTERM and SIGHUP, once they end links: the process lives on,
// and a receive they interrupt, or any call after them, finds the link ended.
TEST(StreamLinkDeathTest, AnEndingSignalEndsTheLink) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          int fds[2];
          if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
          end_links_on_signals();
          StreamLink link(fds[0], fds[0]);
          // Another thread signals the one that waits, whenever it gets there:
          // before the receive or during it, the receive ends the same way.
          const pthread_t waiter = pthread_self();
          std::thread signaller([waiter, number] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            pthread_kill(waiter, number);
          });
          const int received = link.receive(nullptr, 0);
          signaller.join();
          const bool ended = received == LINK_ENDED && link.send(nullptr, 0) == LINK_ENDED &&
                             ending_signal_arrived();
          std::exit(ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << number;
  }
}

TEST(StreamLink, ReadAndWriteErrorsAreInputOutputErrors) {
  // A directory cannot be read as a stream, a read-only descriptor not written.
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  StreamLink link(directory, directory);
  EXPECT_EQ(link.receive(nullptr, 0), LINK_IO_ERROR);
  EXPECT_EQ(link.send(nullptr, 0), LINK_IO_ERROR);
}

TEST(StreamLink, TwoDescriptorsForReadingAndWriting) {
  int to_link[2];
  int from_link[2];
  ASSERT_EQ(pipe(to_link), 0);
  ASSERT_EQ(pipe(from_link), 0);
  StreamLink link(to_link[0], from_link[1]);
  StreamLink peer(from_link[0], to_link[1]);
  const std::uint8_t ping[] = {1, 2};
  ASSERT_EQ(link.send(ping, 2), 0);
  std::uint8_t got[2] = {};
  EXPECT_EQ(peer.receive(got, 2), 2);
  EXPECT_EQ(got[1], 2);
  ASSERT_EQ(peer.send(nullptr, 0), 0);
  EXPECT_EQ(link.receive(nullptr, 0), 0);
}

TEST(StreamLink, LinkThatCouldNotBeOpenedFailsEveryCall) {
  StreamLink link(LINK_OPEN_FAILED);
  std::uint8_t byte = 0;
  EXPECT_EQ(link.send(&byte, 1), LINK_OPEN_FAILED);
  EXPECT_EQ(link.receive(&byte, 1), LINK_OPEN_FAILED);
  EXPECT_EQ(link.send_raw(&byte, 1), LINK_OPEN_FAILED);
  link.abort(6);
}

}  // namespace
}  // namespace kesto
