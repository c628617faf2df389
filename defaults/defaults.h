// The defaults file KESTO.TXT (line 1 the handheld name, line 2 the PC path)
// and the file check.
//
// On the link the path uses "/" as its separator; KESTO.TXT stores "\". The
// requests open and close their file themselves: pc_file is -1 whenever a
// handler returns, and while a file is open file_kind tells its kind (0 for
// KESTO.TXT, the request's kind during the file check), so that a shutdown
// in between closes it properly. Every failure not named below ends the
// server through abort_and_shutdown with the file layer's code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "server/state.h"

namespace kesto {

inline constexpr const char* kDefaultsFileName = "KESTO.TXT";

// The reader of one line in packet, from its second byte on.
struct DefaultsScan {
  std::uint8_t* source = nullptr;
  std::uint8_t* destination = nullptr;  // never ahead of source
  std::uint8_t* end = nullptr;
  int taken = 0;
};

// REQ_LOAD_DEFAULTS: sends the name packet, waits for the handheld, sends
// the path packet, then makes the final wait. A value that the file lacks
// (no file, an empty file, no second line) goes as an empty packet.
void handle_load_defaults(ServerState& state);
// REQ_SAVE_DEFAULT_NAME (9) or REQ_SAVE_DEFAULT_PATH (10): replaces line 1 or
// line 2 of KESTO.TXT and keeps the other (an empty line when there is none),
// writing exactly two lines, then sends an empty packet and makes the final
// wait. text points at the length byte L; available is the number of bytes
// received from text on, so that L is never trusted beyond them. "/" in the
// value becomes "\" in place; a value holding an LF, CR or Ctrl-Z is stored
// up to that byte. A kept line of 256 characters keeps its first 255.
// KESTO.TXT is replaced only by a complete new file: a failed save leaves it.
void handle_save_default(ServerState& state, std::uint8_t code, std::uint8_t* text, int available);
// REQ_CHECK_FILE: opens the zero-terminated name for reading (kind 0 a text
// diary file, other a Sidekick file; "/" becomes "\" in place), sends an
// empty packet, closes it and makes the final wait. A file that cannot be
// opened aborts the link with -67.
void handle_check_file(ServerState& state, std::uint8_t kind, char* name);

// Every "/" among the count bytes becomes "\"; a count of 0 or less changes nothing.
void slashes_to_backslashes(std::uint8_t* bytes, int count);
// Sets scan over the line of line_length bytes (clamped to 0..256) at the
// second byte of packet, with nothing taken, and moves the source past the
// leading bytes 0 to 32.
void start_defaults_scan(ServerState& state, DefaultsScan& scan, int line_length);
// Stores scan.taken in byte 0 of packet and sends packet[0..taken].
// REQUIRES: scan was set up by start_defaults_scan.
void send_defaults_scan(ServerState& state, const DefaultsScan& scan);

// The name rule: from the source, a run of ASCII letters and digits that
// starts with a letter, at most kMaxDefaultName bytes, copied to the
// destination. Nothing is taken when the first byte is not a letter.
void scan_default_name(DefaultsScan& scan);
// The path rule: the rest of the line, at most kMaxDefaultPath bytes, copied
// to the destination with every "\" turned into "/".
void scan_default_path(DefaultsScan& scan);

}  // namespace kesto
