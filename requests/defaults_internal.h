// The defaults requests' line scans, open to their tests.
#pragma once

#include <cstdint>

#include "fileio/file_layer.h"
#include "link/status.h"
#include "session/session.h"

namespace kesto {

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
