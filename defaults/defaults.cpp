#include "defaults/defaults.h"

#include <algorithm>
#include <cstring>

#include "server/link_transport.h"
#include "server/server_main.h"

namespace kesto {
namespace {

constexpr int kLongestLineRead = static_cast<int>(kTextBufferSize);
constexpr int kLongestLineKept = static_cast<int>(kLongestLineWritten);

bool is_ascii_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_letter_or_digit(std::uint8_t c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

// Lines of KESTO.TXT are read from the second byte of packet on, so that the
// bytes a scan takes end up right behind the count byte.
std::uint8_t* line_area(ServerState& state) {
  return state.packet + 1;
}

bool file_failed(const ServerState& state) {
  return state.files.file_error != 0;
}

[[noreturn]] void abort_with_file_error(ServerState& state) {
  abort_and_shutdown(state, state.files.file_error_code);
}

// Opens KESTO.TXT for reading into pc_file. False when it cannot be opened
// (file_error_code tells why; nothing is open then).
bool open_defaults(ServerState& state) {
  state.file_kind = 0;
  state.pc_file = state.files.open_text_file(kDefaultsFileName, OPEN_READ);
  if (!file_failed(state)) return true;
  state.pc_file = -1;
  return false;
}

// The next line of the open KESTO.TXT into line_area: its length, or -1 when
// the file has ended (the layer has closed it). Any other failure ends the
// server; a line over 256 characters is one of them.
int read_defaults_line(ServerState& state) {
  const int length = state.files.read_text_line(state.pc_file, line_area(state), kLongestLineRead);
  if (!file_failed(state)) return length;
  state.pc_file = -1;
  if (state.files.file_error_code == FILE_END) return -1;
  abort_with_file_error(state);
}

void close_defaults(ServerState& state) {
  state.files.close_text_file(state.pc_file);
  state.pc_file = -1;
  if (file_failed(state)) abort_with_file_error(state);
}

// Both values missing: the handheld still expects a packet for each, with its
// acknowledgement between them.
void send_no_defaults(ServerState& state) {
  send_empty_packet(state);
  wait_for_handheld(state);
  send_empty_packet(state);
}

void send_defaults_from_open_file(ServerState& state) {
  int length = read_defaults_line(state);
  if (length < 0) {
    send_no_defaults(state);
    return;
  }
  DefaultsScan scan;
  start_defaults_scan(state, scan, length);
  scan_default_name(scan);
  send_defaults_scan(state, scan);
  wait_for_handheld(state);

  length = read_defaults_line(state);
  if (length < 0) {
    send_empty_packet(state);
    return;
  }
  start_defaults_scan(state, scan, length);
  scan_default_path(scan);
  send_defaults_scan(state, scan);
  close_defaults(state);
}

// The line a save keeps (line 2 for a name, line 1 for a path) in line_area:
// its length, 0 when there is no file or no such line.
int read_kept_line(ServerState& state, bool saving_name) {
  int length = -1;
  if (open_defaults(state)) {
    length = read_defaults_line(state);
    if (length >= 0 && saving_name) length = read_defaults_line(state);
    if (length >= 0) close_defaults(state);
  } else if (state.files.file_error_code != FILE_CANNOT_OPEN) {
    abort_with_file_error(state);
  }
  state.pc_file = -1;
  if (length < 0) {
    state.files.file_error = 0;
    return 0;
  }
  // The layer writes at most 255 characters a line. The handheld only ever
  // sees the first 8 name or 80 path characters after the leading blanks, so
  // cutting the 256th keeps everything it can see unless the line starts
  // with 176 blanks or more.
  return std::min(length, kLongestLineKept);
}

struct Line {
  const std::uint8_t* bytes;
  int length;
};

// Writes the two lines to a new KESTO.TXT, which takes the old file's place
// only when it is closed successfully; any failure ends the server and the
// old file stays.
void write_defaults(ServerState& state, Line first, Line second) {
  state.file_kind = 0;
  state.pc_file = state.files.open_text_file(kDefaultsFileName, OPEN_CREATE);
  if (file_failed(state)) {
    state.pc_file = -1;
    abort_with_file_error(state);
  }
  state.files.write_text(state.pc_file, first.bytes, first.length);
  if (!file_failed(state)) state.files.write_text(state.pc_file, second.bytes, second.length);
  if (!file_failed(state)) state.files.close_text_file(state.pc_file);
  state.pc_file = -1;
  if (file_failed(state)) abort_with_file_error(state);
}

}  // namespace

void handle_load_defaults(ServerState& state) {
  if (open_defaults(state)) {
    send_defaults_from_open_file(state);
  } else {
    send_no_defaults(state);  // whatever kept the file from opening
  }
  final_wait(state);
}

void handle_save_default(ServerState& state, std::uint8_t code, std::uint8_t* text, int available) {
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

  const bool saving_name = code == REQ_SAVE_DEFAULT_NAME;
  const Line kept{line_area(state), read_kept_line(state, saving_name)};
  const Line stored{value, length};
  if (saving_name) {
    write_defaults(state, stored, kept);
  } else {
    write_defaults(state, kept, stored);
  }
  send_empty_packet(state);
  final_wait(state);
}

void handle_check_file(ServerState& state, std::uint8_t kind, char* name) {
  char no_name[1] = {0};
  if (name == nullptr) name = no_name;
  slashes_to_backslashes(reinterpret_cast<std::uint8_t*>(name),
                         static_cast<int>(std::strlen(name)));

  // The same opens as RECEIVE and MERGE use, so the check fails exactly
  // where they would.
  const bool text_file = kind == 0;
  state.file_kind = kind;
  state.pc_file = text_file ? state.files.open_text_file(name, OPEN_READ)
                            : state.files.open_binary_file(name, OPEN_READ);
  if (file_failed(state)) {
    state.pc_file = -1;
    abort_with_file_error(state);
  }
  send_empty_packet(state);

  if (text_file) {
    state.files.close_text_file(state.pc_file);
  } else {
    state.files.close_binary_file(state.pc_file);
  }
  state.pc_file = -1;
  if (file_failed(state)) abort_with_file_error(state);
  final_wait(state);
}

void slashes_to_backslashes(std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == '/') bytes[i] = '\\';
  }
}

void start_defaults_scan(ServerState& state, DefaultsScan& scan, int line_length) {
  const int length = std::clamp(line_length, 0, kLongestLineRead);
  scan.source = line_area(state);
  scan.destination = scan.source;
  scan.end = scan.source + length;
  scan.taken = 0;
  while (scan.source < scan.end && *scan.source <= ' ') ++scan.source;
}

void send_defaults_scan(ServerState& state, const DefaultsScan& scan) {
  // A scan takes at most 80 bytes of a line of at most 256.
  state.packet[0] = static_cast<std::uint8_t>(scan.taken);
  link_send(state, state.packet, static_cast<std::size_t>(scan.taken) + 1);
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
