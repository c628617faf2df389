// The defaults file KESTO.TXT (line 1 the handheld name, line 2 the PC path)
// and the file check.
//
// On the link the path uses "/" as its separator; KESTO.TXT stores "\". The
// requests open and close their file themselves; a file still open when a
// request fails is closed (or, being written, abandoned) on the way out.
// Every failure not named below ends the request with the file layer's
// code as the abort code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/file_layer.h"
#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

inline constexpr const char* kDefaultsFileName = "KESTO.TXT";

// A defaults reply being built: a line of KESTO.TXT is read from the second
// byte on, so that the bytes a scan takes end up right behind the count byte.
struct DefaultsPacket {
  std::uint8_t bytes[1 + kTextBufferSize] = {};
  std::uint8_t* line() { return bytes + 1; }
};

// The reader of one line in a DefaultsPacket.
struct DefaultsScan {
  std::uint8_t* source = nullptr;
  std::uint8_t* destination = nullptr;  // never ahead of source
  std::uint8_t* end = nullptr;
  int taken = 0;
};

// REQ_LOAD_DEFAULTS: sends the name packet, waits for the handheld, sends
// the path packet, then makes the final wait. A value that the file lacks
// (no file, an empty file, no second line) goes as an empty packet.
Status handle_load_defaults(Session& session);
// REQ_SAVE_DEFAULT_NAME (9) or REQ_SAVE_DEFAULT_PATH (10): replaces line 1 or
// line 2 of KESTO.TXT and keeps the other (an empty line when there is none),
// writing exactly two lines, then sends an empty packet and makes the final
// wait. text points at the length byte L; available is the number of bytes
// received from text on, so that L is never trusted beyond them. "/" in the
// value becomes "\" in place. A kept line of 256 characters keeps its first 255.
// KESTO.TXT is replaced only by a complete new file: a failed save leaves it.
Status handle_save_default(Session& session, std::uint8_t code, std::uint8_t* text, int available);
// REQ_CHECK_FILE: opens the zero-terminated name for reading (kind 0 a text
// diary file, other a Sidekick file; "/" becomes "\" in place), sends an
// empty packet, closes it and makes the final wait. A file that cannot be
// opened aborts the link with -67.
Status handle_check_file(Session& session, std::uint8_t kind, char* name);

// Every "/" among the count bytes becomes "\"; a count of 0 or less changes nothing.
void slashes_to_backslashes(std::uint8_t* bytes, int count);
// Sets scan over the line of line_length bytes (clamped to 0..256) in
// packet, with nothing taken, and moves the source past the leading bytes 0
// to 32.
void start_defaults_scan(DefaultsPacket& packet, DefaultsScan& scan, int line_length);
// Stores scan.taken in byte 0 of packet and sends packet[0..taken].
// REQUIRES: scan was set up by start_defaults_scan on packet.
Status send_defaults_scan(Session& session, DefaultsPacket& packet, const DefaultsScan& scan);

// The name rule: from the source, a run of ASCII letters and digits that
// starts with a letter, at most kMaxDefaultName bytes, copied to the
// destination. Nothing is taken when the first byte is not a letter.
void scan_default_name(DefaultsScan& scan);
// The path rule: the rest of the line, at most kMaxDefaultPath bytes, copied
// to the destination with every "\" turned into "/".
void scan_default_path(DefaultsScan& scan);

}  // namespace kesto
