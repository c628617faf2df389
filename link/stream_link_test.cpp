#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/ending_signals.h"
#include "link/frame.h"
#include "link/link.h"
#include "tests/support/waits.h"

namespace kesto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::this_thread_id;
using testing::wait_until_asleep_in;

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
    link_fd_ = fds[0];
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
  int link_fd_ = -1;  // the link's end, owned by link_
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

// Each byte of the frame is written only once the receiver has read all
// before it and waits again in its read (or its poll before the read): the
// frame comes in as many reads as it has bytes.
TEST_F(StreamLinkTest, FrameSplitAcrossManyReads) {
  const Bytes payload = {0x7E, 0x7D, 1, 2, 0x7E};
  const Bytes frame = packet_frame(payload);
  const pid_t receiver = this_thread_id();
  std::atomic<bool> returned{false};  // the receive is over: nobody waits any more
  std::size_t written_to_a_waiting_reader = 0;
  std::thread writer([&] {
    const auto waits_with_all_read = [this, receiver] {
      int unread = -1;
      // First that nothing is unread, then that it waits: a wait seen after
      // the last byte was taken is a later read's.
      if (ioctl(link_fd_, FIONREAD, &unread) != 0 || unread != 0) return false;
      const std::optional<testing::SleepingCall> call = testing::sleeping_call(receiver);
      return call && (call->is(SYS_read, link_fd_) || call->is(SYS_ppoll));
    };
    for (std::uint8_t byte : frame) {
      if (testing::yield_until([&] { return returned || waits_with_all_read(); },
                               testing::kThreadPatience) &&
          !returned) {
        ++written_to_a_waiting_reader;
      }
      ASSERT_EQ(::write(raw_, &byte, 1), 1);
    }
  });
  Bytes packet;
  const int result = receive(packet);
  returned = true;
  writer.join();
  ASSERT_EQ(result, 5);
  EXPECT_EQ(packet, payload);
  EXPECT_EQ(written_to_a_waiting_reader, frame.size());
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
  // The packet is sent only once the receive waits for it.
  const pid_t receiver = this_thread_id();
  std::atomic<bool> returned{false};
  std::thread writer([&other, receiver, &returned] {
    EXPECT_TRUE(testing::yield_until(
        [&] {
          const std::optional<testing::SleepingCall> call = testing::sleeping_call(receiver);
          return returned || (call && call->is(SYS_ppoll));
        },
        testing::kThreadPatience));
    EXPECT_FALSE(returned) << "the receive did not wait";
    const std::uint8_t byte = 5;
    EXPECT_EQ(other.send(&byte, 1), 0);
  });
  std::uint8_t got = 0;
  EXPECT_EQ(link.receive(&got, 1), 1);
  returned = true;
  writer.join();
  EXPECT_EQ(got, 5);
}

// The kinds of stream a link runs on, each with its own way of keeping a
// receive's time limit and of being ended by a signal: a socket pair, a
// pair of pipes, and the slave of a raw pseudo-terminal (a serial line) with
// the master as the other side.
enum class StreamKind { socket, pipes, terminal };

const char* name_of(StreamKind kind) {
  switch (kind) {
    case StreamKind::socket:
      return "socket pair";
    case StreamKind::pipes:
      return "pipes";
    case StreamKind::terminal:
      return "terminal";
  }
  return "";
}

// The link's descriptors and the other side's; -1 for none.
struct Stream {
  int read_fd = -1;
  int write_fd = -1;
  int other_read = -1;
  int other_write = -1;
};

// A stream of the kind, or one with read_fd -1 when it cannot be made.
Stream make_stream(StreamKind kind) {
  Stream stream;
  int a[2];
  int b[2];
  switch (kind) {
    case StreamKind::socket:
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0) return stream;
      return Stream{a[0], a[0], a[1], a[1]};
    case StreamKind::pipes:
      if (pipe(a) != 0 || pipe(b) != 0) return stream;
      return Stream{a[0], b[1], b[0], a[1]};
    case StreamKind::terminal: {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return stream;
      const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      termios raw{};
      if (slave < 0 || tcgetattr(slave, &raw) != 0) return stream;
      cfmakeraw(&raw);
      if (tcsetattr(slave, TCSANOW, &raw) != 0) return stream;
      return Stream{slave, slave, master, master};
    }
  }
  return stream;
}

class EveryStream : public ::testing::TestWithParam<StreamKind> {};

// A peer that sends nothing: the receive ends with LINK_IO_ERROR once its
// limit has passed, never before, and the link still takes the next packet.
TEST_P(EveryStream, TheTimeLimitEndsTheWaitForASilentPeer) {
  const Stream stream = make_stream(GetParam());
  ASSERT_GE(stream.read_fd, 0);
  StreamLink link(stream.read_fd, stream.write_fd);
  StreamLink other(stream.other_read, stream.other_write);
  constexpr int kLimitMs = 150;
  link.set_receive_timeout(kLimitMs);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.receive(nullptr, 0), LINK_IO_ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLimitMs));
  const std::uint8_t byte = 0x7E;
  ASSERT_EQ(other.send(&byte, 1), 0);
  std::uint8_t got = 0;
  EXPECT_EQ(link.receive(&got, 1), 1);
  EXPECT_EQ(got, 0x7E);
  // Without a limit again, a packet already there still comes at once.
  link.set_receive_timeout(0);
  ASSERT_EQ(other.send(&byte, 1), 0);
  EXPECT_EQ(link.receive(nullptr, 0), 0);
}

// The link's calls after an ending signal: the end, and the signal seen.
bool link_has_ended(StreamLink& link) {
  return link.receive(nullptr, 0) == LINK_ENDED && link.send(nullptr, 0) == LINK_ENDED &&
         ending_signal_arrived();
}

// In a process of its own: a thread that waits until this one sleeps in
// `call` on fd, then sends it SIGTERM.
class Signaller {
 public:
  Signaller(long call, int fd) {
    const pid_t waiter = this_thread_id();
    const pthread_t waiter_thread = pthread_self();
    thread_ = std::thread([waiter, waiter_thread, call, fd] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      if (!wait_until_asleep_in(waiter, call, fd)) std::_Exit(5);
      pthread_kill(waiter_thread, SIGTERM);
    });
  }
  ~Signaller() { thread_.join(); }
  Signaller(const Signaller&) = delete;
  Signaller& operator=(const Signaller&) = delete;

 private:
  std::thread thread_;
};

// Sends until the stream, which the other side never reads, is full and a
// send fails: its result.
int send_until_full(StreamLink& link) {
  const Bytes payload(kMaxPacket, 0x11);
  int result = 0;
  while ((result = link.send(payload.data(), payload.size())) == 0) {
  }
  return result;
}

// The exit status of the child of the test below: 0 when the signal
// arrived before a read or write of the stream, which then returned at once.
int signal_before_the_call(StreamKind kind, int number) {
  const Stream stream = make_stream(kind);
  if (stream.read_fd < 0) return 2;
  end_links_on_signals();
  StreamLink link(stream.read_fd, stream.write_fd);
  raise(number);  // delivered before raise returns
  pollfd entry{stream.read_fd, POLLIN, 0};
  std::uint8_t byte = 0;
  if (poll(&entry, 1, 5000) != 1 || ::read(stream.read_fd, &byte, 1) > 0) return 3;
  if (::write(stream.write_fd, &byte, 1) >= 0) return 4;
  return link_has_ended(link) ? 0 : 1;
}

// SIGINT, SIGTERM and SIGHUP, once they end links, leave the process alive.
// One that comes after the link has checked for them but before its read
// reaches the system must not leave that read blocked: the stream itself
// has ended, so a read or write begun on its descriptors now returns at
// once (the poll only keeps the test from hanging if it does not).
TEST_P(EveryStream, AfterAnEndingSignalAReadOfTheStreamReturnsAtOnce) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(std::exit(signal_before_the_call(GetParam(), number)), ::testing::ExitedWithCode(0),
                "")
        << number;
  }
}

// The same, with the signal sent while the link sleeps in its read, or in
// its write to a full stream.
int signal_during_the_call(StreamKind kind, bool writing) {
  const Stream stream = make_stream(kind);
  if (stream.read_fd < 0) return 2;
  end_links_on_signals();
  StreamLink link(stream.read_fd, stream.write_fd);
  int result = 0;
  {
    const Signaller signaller(writing ? SYS_write : SYS_read,
                              writing ? stream.write_fd : stream.read_fd);
    result = writing ? send_until_full(link) : link.receive(nullptr, 0);
  }
  return result == LINK_ENDED && link_has_ended(link) ? 0 : 1;
}

// One that comes while the link sleeps in its read, or in its write to a
// full stream, interrupts it: the call ends as the link's end.
TEST_P(EveryStream, AnEndingSignalEndsABlockedReadAndABlockedWrite) {
  for (const bool writing : {false, true}) {
    if (writing && GetParam() == StreamKind::socket) continue;  // a socket waits in poll (below)
    EXPECT_EXIT(std::exit(signal_during_the_call(GetParam(), writing)),
                ::testing::ExitedWithCode(0), "")
        << (writing ? "write" : "read");
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryStream,
                         ::testing::Values(StreamKind::socket, StreamKind::pipes,
                                           StreamKind::terminal),
                         [](const ::testing::TestParamInfo<StreamKind>& param) {
                           std::string name = name_of(param.param);
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

// A socket that is full waits in poll for room; an ending signal then ends
// that wait too.
int signal_while_waiting_for_room() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 2;
  end_links_on_signals();
  StreamLink link(fds[0], fds[0]);
  int result = 0;
  {
    const Signaller signaller(SYS_poll, -1);
    result = send_until_full(link);
  }
  return result == LINK_ENDED && link_has_ended(link) ? 0 : 1;
}

TEST(StreamLinkDeathTest, AnEndingSignalEndsTheWaitForRoomOnAFullSocket) {
  EXPECT_EXIT(std::exit(signal_while_waiting_for_room()), ::testing::ExitedWithCode(0), "");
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
