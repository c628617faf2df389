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

// REQ_LOAD_DEFAULTS: sends the name packet, waits for the handheld, sends
// the path packet, then makes the final wait. A value that the file lacks
// (no file, an empty file, no second line) goes as an empty packet.
Status handle_load_defaults(Session& session);
// REQ_SAVE_DEFAULT_NAME (9) or REQ_SAVE_DEFAULT_PATH (10): replaces line 1 or
// line 2 of KESTO.TXT and keeps the other (an empty line when there is none),
// writing exactly two lines, then sends an empty packet and makes the final
// wait. text points at the length byte L; available is the number of bytes
// received from text on, so that L is never trusted beyond them. "/" in the
// value becomes "\" in place; a value holding an LF, CR or Ctrl-Z is stored
// up to that byte. A kept line of 256 characters keeps its first 255.
// KESTO.TXT is replaced only by a complete new file: a failed save leaves it.
Status handle_save_default(Session& session, std::uint8_t code, std::uint8_t* text, int available);
// REQ_CHECK_FILE: opens the zero-terminated name for reading (kind 0 a text
// diary file, other a Sidekick file; "/" becomes "\" in place), sends an
// empty packet, closes it and makes the final wait. A file that cannot be
// opened aborts the link with -67.
Status handle_check_file(Session& session, std::uint8_t kind, char* name);

}  // namespace kesto
