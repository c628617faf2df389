// TRANSMIT, RECEIVE and MERGE as handlers: one session on a socket pair,
// the handheld's packets sent beforehand, the PC file and what the server
// sent checked afterwards, and each failure returned as the status that
// ends the request.
#include "requests/transfer_requests.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/entries.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"

namespace kesto {
namespace {

using testing::Entry;
using testing::file_exists;
using testing::make_block;
using testing::read_file;
using testing::write_file;

const Entry kLunch{88, 0, 14, 12, 30, 0, "Lunch"};
const Entry kDentist{88, 0, 14, 9, 0, 16, "Dentist"};
const Entry kLater{88, 1, 2, 10, 0, 0, "Later"};
// The text diary file of kDentist and kLunch, in day-month-year order.
const std::string kDiary = "15-01-88 Fri\r\n  09:00 Dentist(A)15\r\n  12:30 Lunch\r\n";

class TransferRequestsTest : public ::testing::Test {
 protected:
  // What the handheld sends for a block the server receives: the pieces of
  // 255 bytes at most, then the empty packet of the wait after them.
  void send_block(const Bytes& block) {
    for (std::size_t at = 0; at < block.size(); at += kPieceSize) {
      const std::size_t n = std::min(kPieceSize, block.size() - at);
      f.peer.send(Bytes(block.begin() + static_cast<std::ptrdiff_t>(at),
                        block.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    f.peer.send_empty();
  }
  // Empty packets for waits of the server's still to come.
  void send_waits(int count) {
    for (int i = 0; i < count; ++i) f.peer.send_empty();
  }
  // The waits of a block the server sends in one piece: after its size
  // packet, after the piece, and after the end packet.
  static constexpr int kWaitsOfABlockSent = 3;

  // Each request with the handheld's every packet sent beforehand, as many
  // as the request waits for when it succeeds (blocks of one piece).
  Status transmit(std::uint8_t kind, const char* name, const Bytes& block) {
    send_block(block);
    send_waits(1);  // the final wait
    return handle_transmit(f.session, static_cast<std::uint16_t>(block.size()), kind, name);
  }
  Status receive(std::uint8_t kind, const char* name) {
    send_waits(kWaitsOfABlockSent + 1);
    return handle_receive(f.session, kind, name);
  }
  Status merge(std::uint8_t kind, std::uint8_t destination, const char* name, const Bytes& block) {
    send_block(block);
    send_waits((destination == MERGE_TO_PC ? 0 : kWaitsOfABlockSent) + 1);
    return handle_merge(f.session, static_cast<std::uint16_t>(block.size()), kind, destination,
                        name);
  }

  // The blocks the server sent (a size packet, its pieces, the end packet),
  // each as its entries, and the status screens' first lines, in order.
  struct Sent {
    std::vector<std::vector<Entry>> blocks;
    std::vector<std::string> screens;
  };
  Sent sent() {
    Sent s;
    const std::vector<Bytes> packets = f.packets_sent();
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Bytes& p = packets[i];
      if (p.size() == kStatusPacketSize && p[STATUS_CODE] == kScreenCode) {
        s.screens.emplace_back(p.begin() + STATUS_LINE1, p.begin() + STATUS_LINE2);
      } else if (p.size() == 2 && i + 1 < packets.size()) {
        Bytes block;
        const std::size_t size = static_cast<std::size_t>(p[0] << 8 | p[1]);
        while (block.size() < size && ++i < packets.size()) {
          block.insert(block.end(), packets[i].begin(), packets[i].end());
        }
        s.blocks.push_back(testing::parse_block(block));
      }
    }
    return s;
  }

  testing::SessionFixture f;
};

TEST_F(TransferRequestsTest, TransmitWritesTheTextDiaryAndEndsWithItsStatusScreen) {
  write_file("DIARY.TXT", "old\r\n");
  EXPECT_EQ(transmit(FILE_KIND_TEXT, "DIARY.TXT", make_block({kDentist, kLunch})), Status{});
  EXPECT_EQ(read_file("DIARY.TXT"), kDiary);
  EXPECT_EQ(read_file("DIARY.TXT.~1~"), "old\r\n");
  const Sent s = sent();
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_EQ(s.screens, std::vector<std::string>{"TRANSMIT OK     "});
  EXPECT_EQ(f.platform.out + f.platform.err, "");
  EXPECT_EQ(f.platform.live_allocations(), 1) << "the block, kept until a later request";
}

// Both kinds of PC file, one request after the other in one session: what
// a TRANSMIT wrote, a RECEIVE reads back sorted, and the end of the file it
// read is no failure of the request after it.
TEST_F(TransferRequestsTest, WhatTransmitWroteReceiveSendsBackSorted) {
  for (const std::uint8_t kind : {FILE_KIND_TEXT, std::uint8_t{1}}) {
    SCOPED_TRACE(kind == FILE_KIND_TEXT ? "text" : "Sidekick");
    const char* name = kind == FILE_KIND_TEXT ? "DIARY.TXT" : "DIARY.SK";
    ASSERT_EQ(transmit(kind, name, make_block({kLater, kLunch, kDentist})), Status{});
    ASSERT_EQ(receive(kind, name), Status{});
    ASSERT_EQ(receive(kind, name), Status{});
  }
  const Sent s = sent();
  const std::vector<Entry> sorted{kDentist, kLunch, kLater};
  EXPECT_EQ(s.blocks, std::vector<std::vector<Entry>>(4, sorted));
  EXPECT_EQ(s.screens,
            (std::vector<std::string>{"TRANSMIT OK     ", "RECEIVE OK      ", "RECEIVE OK      ",
                                      "TRANSMIT OK     ", "RECEIVE OK      ", "RECEIVE OK      "}));
}

TEST_F(TransferRequestsTest, MergeGoesToTheDestinationsAsked) {
  const struct {
    std::uint8_t destination;
    bool file_written;
    bool block_sent;
  } cases[] = {
      {MERGE_TO_HANDHELD, false, true},
      {MERGE_TO_PC, true, false},
      {MERGE_TO_BOTH, true, true},
  };
  const std::string old = "15-01-88 Fri\r\n  12:30 Lunch\r\n";
  const std::string merged = "15-01-88 Fri\r\n  09:00 Dentist(A)15\r\n  12:30 Lunch\r\n";
  std::size_t blocks_sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.destination});
    write_file("DIARY.TXT", old);
    EXPECT_EQ(merge(FILE_KIND_TEXT, c.destination, "DIARY.TXT", make_block({kDentist})), Status{});
    EXPECT_EQ(read_file("DIARY.TXT"), c.file_written ? merged : old);
    EXPECT_EQ(file_exists("DIARY.TXT.~1~"), c.file_written);
    std::remove("DIARY.TXT.~1~");
    if (c.block_sent) ++blocks_sent;
  }
  const Sent s = sent();
  const std::vector<Entry> both{kDentist, kLunch};
  EXPECT_EQ(s.blocks, std::vector<std::vector<Entry>>(blocks_sent, both));
  EXPECT_EQ(s.screens, std::vector<std::string>(3, "MERGE OK        "));
}

// A failure ends the request with its status, before anything of what it
// would have decided went anywhere: the old file stays, no block and no
// status screen is sent, the console says what the file layer says.
TEST_F(TransferRequestsTest, AFailureIsTheRequestsStatusAndLeavesTheOldFile) {
  write_file("DIARY.TXT", "old\r\n");
  f.platform.fail_file_call(FileCall::write, 1, EIO);
  const Bytes block = make_block({kLunch});
  send_block(block);
  EXPECT_EQ(handle_transmit(f.session, static_cast<std::uint16_t>(block.size()), FILE_KIND_TEXT,
                            "DIARY.TXT"),
            Status::abort(FILE_FAILED, 31));
  EXPECT_EQ(read_file("DIARY.TXT"), "old\r\n");
  EXPECT_EQ(f.platform.err, "\nDisk write error: General failure\n");

  f.platform.err.clear();
  EXPECT_EQ(handle_receive(f.session, FILE_KIND_TEXT, "NONE.TXT"),
            Status::abort(FILE_CANNOT_OPEN, 2));
  EXPECT_EQ(f.platform.err, "") << "a file that must exist fails without a message";

  // Errors in the PC file: the whole file is read, each error reported, then
  // the request ends with abort code 10.
  write_file("BAD.TXT", "15-01-88 Fri\r\n  25:00 Never\r\n  09:00 Fine\r\n  99:99 Never\r\n");
  EXPECT_EQ(handle_receive(f.session, FILE_KIND_TEXT, "BAD.TXT"),
            Status::abort(ABORT_DIARY_ERRORS));
  EXPECT_EQ(f.session.log.error_count(), 2);
  EXPECT_FALSE(f.session.log.is_open()) << "closed before the abort";
  const Sent s = sent();
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_TRUE(s.screens.empty());
  EXPECT_EQ(f.platform.live_allocations(), 1) << "the block, kept until a later request";
  EXPECT_FALSE(file_exists("NONE.TXT"));
}

}  // namespace
}  // namespace kesto
