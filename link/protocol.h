// The vocabulary of the KESTO link: what the packets between the server and
// the handheld mean. The server, the handheld peer, the tallymate client and
// the tests all speak it from here; the framing itself is in frame.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/status.h"

namespace kesto {

// Request codes: byte 0 of a request packet. Codes 0 to 6 and 16 to 255 are
// not requests; the server drops them without a reply.
enum RequestCode : std::uint8_t {
  REQ_TRANSMIT = 7,
  REQ_LOAD_DEFAULTS = 8,
  REQ_SAVE_DEFAULT_NAME = 9,
  REQ_SAVE_DEFAULT_PATH = 10,
  REQ_CHECK_FILE = 11,
  REQ_RECEIVE = 12,
  REQ_MENU_TEXTS = 13,
  REQ_PROGRESS_TEXT = 14,
  REQ_MERGE = 15,
};
inline constexpr std::uint8_t kFirstRequest = REQ_TRANSMIT;
inline constexpr std::uint8_t kLastRequest = REQ_MERGE;

// Fields of the file requests (TRANSMIT, CHECK_FILE, RECEIVE, MERGE):
//   0 code, 1-2 block size (high byte first), 3 file kind, 4 destination,
//   5.. the file name to the end of the packet.
inline constexpr std::size_t REQUEST_CODE = 0;
inline constexpr std::size_t REQUEST_SIZE_HIGH = 1;
inline constexpr std::size_t REQUEST_SIZE_LOW = 2;
inline constexpr std::size_t REQUEST_FILE_KIND = 3;
inline constexpr std::size_t REQUEST_DESTINATION = 4;
inline constexpr std::size_t REQUEST_NAME = 5;
// The defaults saves: 0 code, 1 length L, 2..L+1 the value.
inline constexpr std::size_t REQUEST_VALUE_LENGTH = 1;
inline constexpr std::size_t REQUEST_VALUE = 2;
// REQ_PROGRESS_TEXT: 1 which text, 0 "Merging...", 1 "Sending...", 2 "Receiving...".
inline constexpr std::size_t REQUEST_PROGRESS_WHICH = 1;
inline constexpr std::uint8_t kLastProgressText = 2;

// File kinds: 0 a text diary file; any other value a Sidekick appointment file.
inline constexpr std::uint8_t FILE_KIND_TEXT = 0;
inline constexpr std::uint8_t FILE_KIND_SIDEKICK = 1;

// MERGE destinations, in the order of the menu block's group 4.
inline constexpr std::uint8_t MERGE_TO_HANDHELD = 0;
inline constexpr std::uint8_t MERGE_TO_PC = 1;
inline constexpr std::uint8_t MERGE_TO_BOTH = 2;

// Block transfer: pieces of at most this many bytes, each answered by an
// empty packet; the size goes first as a two-byte packet, high byte first.
inline constexpr std::size_t kPieceSize = 255;
inline constexpr std::size_t kSizePacketLength = 2;
// The longest packet the server sends.
inline constexpr std::size_t kMaxServerPacket = 255;

// Keep-alive: the server sends these two bytes and waits for an empty packet.
inline constexpr std::uint8_t kKeepAliveByte = 255;
inline constexpr std::size_t kKeepAliveLength = 2;
// A TRANSMIT or a MERGE to the PC sends a keep-alive before each entry it
// writes to the PC file past the first kEntriesBeforeKeepAlive.
inline constexpr int kEntriesBeforeKeepAlive = 50;

// The sync program of KSSYNC, which a server runs after a TRANSMIT or a MERGE
// to the PC has put a PC file in place: while it runs the server sends a
// keep-alive after each kSyncKeepAliveMs of waiting; once it has run for
// kSyncPatienceMs it is asked to end (SIGTERM), and kSyncStopGraceMs later
// it is killed. So the sync costs a request at most kSyncKeepAlives
// keep-alives, which the handheld's side allows for.
inline constexpr int kSyncKeepAliveMs = 1000;
inline constexpr int kSyncPatienceMs = 120000;
inline constexpr int kSyncStopGraceMs = 5000;
inline constexpr int kSyncKeepAlives = (kSyncPatienceMs + kSyncStopGraceMs) / kSyncKeepAliveMs;

// Abort codes the server sends before it ends: ABORT_OUT_OF_MEMORY (6) and
// ABORT_DIARY_ERRORS (10) of status.h, or the file layer's code of a failed
// file operation.
inline constexpr std::int16_t ABORT_FILE_CANNOT_OPEN = FILE_CANNOT_OPEN;  // -67: must exist
inline constexpr std::int16_t ABORT_FILE_FAILED = FILE_FAILED;   // -68: create/read/write/close
inline constexpr std::int16_t ABORT_DISK_FULL = FILE_DISK_FULL;  // -70: the disk is full

// Screen packets (progress texts and the status screen) carry this byte at
// offset 1.
inline constexpr std::uint8_t kScreenCode = 12;

// Progress text packet: 0 the bytes that follow (L + 1), 1 kScreenCode,
// 2..L+1 the text.
inline constexpr std::size_t PROGRESS_COUNT = 0;
inline constexpr std::size_t PROGRESS_CODE = 1;
inline constexpr std::size_t PROGRESS_TEXT = 2;

// Status packet, 35 bytes:
//   0      34, the bytes that follow
//   1      kScreenCode
//   2      16, the width of a line
//   3..18  line 1: the completion text, or the warning count and "WARNING(S)"
//   19..34 line 2: "press space key"
inline constexpr std::size_t STATUS_COUNT = 0;
inline constexpr std::size_t STATUS_CODE = 1;
inline constexpr std::size_t STATUS_WIDTH = 2;
inline constexpr std::size_t STATUS_LINE1 = 3;
inline constexpr std::size_t kStatusLineSize = 16;
inline constexpr std::size_t STATUS_LINE2 = STATUS_LINE1 + kStatusLineSize;
inline constexpr std::size_t kStatusPacketSize = 3 + 2 * kStatusLineSize;  // 35

// The menu block of REQ_MENU_TEXTS: five groups of counted items, then seven
// counted texts (the abort words, the key prompt and "Saving...").
inline constexpr std::size_t kMenuBlockSize = 223;

// Defaults replies: a counted value, at most this many characters.
inline constexpr std::size_t kMaxDefaultName = 8;
inline constexpr std::size_t kMaxDefaultPath = 80;

}  // namespace kesto
