#include "requests/defaults.h"

#include <algorithm>
#include <cstring>

#include "fileio/binary_file.h"
#include "fileio/text_file.h"
#include "platform/ascii.h"
#include "platform/dos_errors.h"
#include "requests/defaults_internal.h"
#include "session/handheld_link.h"
#include "session/pc_file_lock.h"

namespace kesto {
namespace {

constexpr int kLongestLineRead = static_cast<int>(kTextBufferSize);
constexpr int kLongestLineKept = static_cast<int>(kLongestLineWritten);

bool is_ascii_letter_or_digit(std::uint8_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}

// The next line of the open KESTO.TXT into the packet's line: its length in
// length, or -1 when the file has ended (the layer has closed it). Any
// other failure ends the request; a line over 256 characters is one of them.
Status read_defaults_line(TextFile& file, DefaultsPacket& packet, int& length) {
  const ReadResult got = file.read_line(packet.line(), kTextBufferSize);
  length = !got.status.ok() || got.at_end ? -1 : static_cast<int>(got.count);
  return got.status;
}

// Both values missing: the handheld still expects a packet for each, with its
// acknowledgement between them.
Status send_no_defaults(Session& session) {
  if (Status s = send_empty_packet(session); !s.ok()) return s;
  if (Status s = wait_for_handheld(session); !s.ok()) return s;
  return send_empty_packet(session);
}

Status send_defaults_from_open_file(Session& session, TextFile& file) {
  DefaultsPacket packet;
  int length = 0;
  if (Status s = read_defaults_line(file, packet, length); !s.ok()) return s;
  if (length < 0) return send_no_defaults(session);
  DefaultsScan scan;
  start_defaults_scan(packet, scan, length);
  scan_default_name(scan);
  if (Status s = send_defaults_scan(session, packet, scan); !s.ok()) return s;
  if (Status s = wait_for_handheld(session); !s.ok()) return s;

  if (Status s = read_defaults_line(file, packet, length); !s.ok()) return s;
  if (length < 0) return send_empty_packet(session);
  start_defaults_scan(packet, scan, length);
  scan_default_path(scan);
  if (Status s = send_defaults_scan(session, packet, scan); !s.ok()) return s;
  return file.close();
}

// After KESTO.TXT failed to open: whether that is because there is none, by
// a look of its own. A file that is there but cannot be read (no
// permission, no memory for its block, a disk error) is not missing: a save
// over it would lose the value it keeps.
bool defaults_file_missing(Session& session) {
  const OpenResult opened = session.platform.open_file(kDefaultsFileName, FileAccess::read_only);
  if (opened.ok()) {
    session.platform.discard_file(opened.handle);
    return false;
  }
  return opened.dos_error == kDosFileNotFound || opened.dos_error == kDosPathNotFound;
}

// The line a save keeps (line 2 for a name, line 1 for a path) in the
// packet's line; kept is its length, 0 when there is no file or no such line.
Status read_kept_line(Session& session, bool saving_name, DefaultsPacket& packet, int& kept) {
  int length = -1;
  TextFile file(session.files);
  if (Status s = file.open(kDefaultsFileName, OPEN_READ); s.ok()) {
    if (s = read_defaults_line(file, packet, length); !s.ok()) return s;
    if (length >= 0 && saving_name) {
      if (s = read_defaults_line(file, packet, length); !s.ok()) return s;
    }
    if (length >= 0) {
      if (s = file.close(); !s.ok()) return s;
    }
  } else if (s.code() != FILE_CANNOT_OPEN || !defaults_file_missing(session)) {
    return s;
  }
  kept = 0;
  if (length < 0) return Status{};
  // The layer writes at most 255 characters a line. The handheld only ever
  // sees the first 8 name or 80 path characters after the leading blanks, so
  // cutting the 256th keeps everything it can see unless the line starts
  // with 176 blanks or more.
  kept = std::min(length, kLongestLineKept);
  return Status{};
}

struct Line {
  const std::uint8_t* bytes;
  int length;
};

// Writes the two lines to a new KESTO.TXT, which takes the old file's place
// only when it is closed successfully; on any failure the old file stays.
Status write_defaults(Session& session, Line first, Line second) {
  TextFile file(session.files);
  if (Status s = file.open(kDefaultsFileName, OPEN_CREATE); !s.ok()) return s;
  for (const Line& line : {first, second}) {
    const auto length = static_cast<std::size_t>(line.length);
    if (Status s = file.write_line(line.bytes, length); !s.ok()) return s;
  }
  return file.close();
}

}  // namespace

Status handle_load_defaults(Session& session) {
  TextFile file(session.files);
  if (file.open(kDefaultsFileName, OPEN_READ).ok()) {
    if (Status s = send_defaults_from_open_file(session, file); !s.ok()) return s;
  } else {
    // Whatever kept the file from opening.
    if (Status s = send_no_defaults(session); !s.ok()) return s;
  }
  return final_wait(session);
}

Status handle_save_default(Session& session, std::uint8_t code, std::uint8_t* text, int available) {
  // The length byte counts for no more than the bytes that arrived after it.
  std::uint8_t no_value = 0;
  int length = 0;
  std::uint8_t* value = &no_value;
  if (text != nullptr && available > 1) {
    length = std::min(static_cast<int>(text[0]), available - 1);
    value = text + 1;
  }
  // An LF, CR or Ctrl-Z would add a line to KESTO.TXT or end it early when it
  // is read, and the other value would be lost: the value is stored up to it.
  length = static_cast<int>(std::find_if(value, value + length, is_line_structure_byte) - value);
  slashes_to_backslashes(value, length);

  // KESTO.TXT is locked from the read of the line kept to the commit, so
  // that a save on another link cannot fall between them and be lost.
  const bool saving_name = code == REQ_SAVE_DEFAULT_NAME;
  DefaultsPacket packet;
  int kept_length = 0;
  PcFileLock lock(session);
  if (Status s = lock.take(kDefaultsFileName, LockFailure::as_create); !s.ok()) return s;
  if (Status s = read_kept_line(session, saving_name, packet, kept_length); !s.ok()) return s;
  const Line kept{packet.line(), kept_length};
  const Line stored{value, length};
  const Status written =
      saving_name ? write_defaults(session, stored, kept) : write_defaults(session, kept, stored);
  if (!written.ok()) return written;
  lock.release();
  if (Status s = send_empty_packet(session); !s.ok()) return s;
  return final_wait(session);
}

Status handle_check_file(Session& session, std::uint8_t kind, char* name) {
  char no_name[1] = {0};
  if (name == nullptr) name = no_name;
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(name),
                         static_cast<int>(std::strlen(name)));

  // The same opens as RECEIVE and MERGE use, so the check fails exactly
  // where they would.
  TextFile text(session.files);
  BinaryFile binary(session.files);
  const bool is_text = kind == FILE_KIND_TEXT;
  const Status opened = is_text ? text.open(name, OPEN_READ) : binary.open(name, OPEN_READ);
  if (!opened.ok()) return opened;
  if (Status s = send_empty_packet(session); !s.ok()) return s;
  if (Status s = is_text ? text.close() : binary.close(); !s.ok()) return s;
  return final_wait(session);
}

void slashes_to_backslashes(std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == '/') bytes[i] = '\\';
  }
}

void start_defaults_scan(DefaultsPacket& packet, DefaultsScan& scan, int line_length) {
  const int length = std::clamp(line_length, 0, kLongestLineRead);
  scan.source = packet.line();
  scan.destination = scan.source;
  scan.end = scan.source + length;
  scan.taken = 0;
  while (scan.source < scan.end && *scan.source <= ' ') ++scan.source;
}

Status send_defaults_scan(Session& session, DefaultsPacket& packet, const DefaultsScan& scan) {
  // A scan takes at most 80 bytes of a line of at most 256.
  packet.bytes[0] = static_cast<std::uint8_t>(scan.taken);
  return link_send(session, packet.bytes, static_cast<std::size_t>(scan.taken) + 1);
}

void scan_default_name(DefaultsScan& scan) {
  if (scan.source >= scan.end || !is_ascii_letter(*scan.source)) return;
  do {
    *scan.destination++ = *scan.source++;
    ++scan.taken;
  } while (scan.source < scan.end && is_ascii_letter_or_digit(*scan.source) &&
           scan.taken < static_cast<int>(kMaxDefaultName));
}

void scan_default_path(DefaultsScan& scan) {
  while (scan.source < scan.end && scan.taken < static_cast<int>(kMaxDefaultPath)) {
    const std::uint8_t c = *scan.source++;
    *scan.destination++ = c == '\\' ? '/' : c;
    ++scan.taken;
  }
}

}  // namespace kesto
