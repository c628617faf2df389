// Arbitrary defaults files (KESTO.TXT) and values into the defaults
// requests, on a platform whose files are in memory, checked against rules
// written here from the defaults file's description:
//  - LOAD_DEFAULTS sends, for line 1, the name rule's bytes (after leading
//    bytes 0..32, a letter and then letters and digits, at most 8) and, for
//    line 2, the path rule's (the rest, at most 80 bytes, "\" as "/"), each
//    behind its count; a missing line is an empty packet; lines come as a
//    text file gives them (CR dropped, LF ends a line, Ctrl-Z ends the file)
//    and a line of more than 256 characters ends the request;
//  - SAVE_DEFAULT_NAME and SAVE_DEFAULT_PATH write exactly two lines: the
//    value (its length byte trusted no further than the bytes received,
//    stored up to an LF, CR or Ctrl-Z, "/" as "\") and the other line kept
//    (its first 255 characters), so the other value is never lost; a save
//    that fails leaves the old file; no file is left open;
//  - a load after a save gives what the rules give for the new file;
//  - the scans alone, on any line length, never write ahead of what they
//    read and take what the rules take.
//
// Input: the request (0 load, 1 save name, 2 save path), whether the file
// exists, the length of the file's bytes (two bytes), the file's bytes, then
// the save's packet after its code (the length byte L and the value).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_house.h"
#include "requests/defaults.h"
#include "requests/defaults_internal.h"
#include "server/server_main_internal.h"
#include "session/session.h"

namespace {

using namespace kesto;
using kesto::fuzz::fail;
using kesto::fuzz::hex;

bool letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

std::string skip_blanks(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && static_cast<std::uint8_t>(line[i]) <= ' ') ++i;
  return line.substr(i);
}

std::string name_rule(const std::string& line) {
  const std::string s = skip_blanks(line);
  std::string out;
  if (s.empty() || !letter(static_cast<std::uint8_t>(s[0]))) return out;
  for (char c : s) {
    const auto u = static_cast<std::uint8_t>(c);
    if (out.size() == kMaxDefaultName || !(letter(u) || digit(u))) break;
    out += c;
  }
  return out;
}

std::string path_rule(const std::string& line) {
  std::string out;
  for (char c : skip_blanks(line)) {
    if (out.size() == kMaxDefaultPath) break;
    out += c == '\\' ? '/' : c;
  }
  return out;
}

// The lines of a text file as the file layer gives them; a line of more
// than 256 characters is marked by nullopt, and nothing after it is read.
std::vector<std::optional<std::string>> lines_of(std::string bytes) {
  const std::size_t ctrl_z = bytes.find('\x1a');
  if (ctrl_z != std::string::npos) bytes.resize(ctrl_z);
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
  std::vector<std::optional<std::string>> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = bytes.size();
    if (end - start > kTextBufferSize) {
      lines.push_back(std::nullopt);
      return lines;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string counted(const std::string& value) {
  return static_cast<char>(value.size()) + value;
}

struct Outcome {
  bool ok = false;
  std::vector<std::string> sent;
};

// LOAD_DEFAULTS by the rules on a file (nullopt: none).
Outcome expected_load(const std::optional<std::string>& file) {
  Outcome out;
  const auto lines = file ? lines_of(*file) : std::vector<std::optional<std::string>>{};
  if (lines.empty()) {
    out.sent = {"", ""};
    out.ok = true;
    return out;
  }
  if (!lines[0]) return out;
  out.sent.push_back(counted(name_rule(*lines[0])));
  if (lines.size() < 2) {
    out.sent.push_back("");
    out.ok = true;
    return out;
  }
  if (!lines[1]) return out;
  out.sent.push_back(counted(path_rule(*lines[1])));
  out.ok = true;
  return out;
}

struct Run {
  Status status;
  std::vector<std::string> sent;
  std::map<std::string, std::string> files;
  int open_files = 0;
};

Run run(fuzz::MemoryPlatform& memory, int request, std::string packet) {
  fuzz::ScriptedLink link;
  link.patience = 8;
  Run r;
  {
    Session session(memory, link);
    session.texts.language = 0;
    if (!use_text_set(session.texts).ok() || !load_error_texts(session.texts).ok()) {
      fail("the texts cannot be loaded", "");
    }
    if (request == 0) {
      r.status = handle_load_defaults(session);
    } else {
      // As the request loop hands it over: the bytes after the code, and a
      // zero after the packet.
      std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
      bytes.push_back(0);
      r.status =
          handle_save_default(session, request == 1 ? REQ_SAVE_DEFAULT_NAME : REQ_SAVE_DEFAULT_PATH,
                              bytes.data(), static_cast<int>(packet.size()));
    }
    end_server(session, r.status);
  }
  r.sent = link.sent;
  r.files = memory.files;
  r.open_files = memory.open_count();
  return r;
}

std::string show_sent(const std::vector<std::string>& sent) {
  std::string s;
  for (const std::string& p : sent) s += "[" + hex(p) + "] ";
  return s;
}

void check_load(fuzz::MemoryPlatform& memory, const char* when) {
  const auto found = memory.files.find(kDefaultsFileName);
  const std::optional<std::string> file =
      found == memory.files.end() ? std::nullopt : std::optional<std::string>(found->second);
  const Outcome want = expected_load(file);
  const Run got = run(memory, 0, "");
  if (got.status.ok() != want.ok || got.sent != want.sent) {
    fail(when, "file " + (file ? hex(*file) : std::string("none")) + "\n got " +
                   show_sent(got.sent) + "\nwant " + show_sent(want.sent));
  }
  if (got.open_files != 0) fail("a load left a file open", "");
  if (got.files != memory.files) fail("a load changed a file", "");
}

// The scans alone, on the first bytes of line with any length given.
void check_scans(const std::string& line, int length) {
  const int clamped = std::clamp(length, 0, static_cast<int>(kTextBufferSize));
  // The packet's line holds the line's first 256 bytes, then zeros.
  std::string buffer = line.substr(0, kTextBufferSize);
  buffer.resize(kTextBufferSize, '\0');
  const std::string seen = buffer.substr(0, static_cast<std::size_t>(clamped));
  for (int which = 0; which < 2; ++which) {
    DefaultsPacket packet;
    std::copy(line.begin(),
              line.begin() + static_cast<std::ptrdiff_t>(std::min(line.size(), kTextBufferSize)),
              packet.line());
    DefaultsScan scan;
    start_defaults_scan(packet, scan, length);
    if (which == 0) {
      scan_default_name(scan);
    } else {
      scan_default_path(scan);
    }
    if (scan.destination > scan.source || scan.destination != packet.line() + scan.taken) {
      fail("a scan wrote ahead of what it read", hex(seen));
    }
    const std::string taken(reinterpret_cast<const char*>(packet.line()),
                            static_cast<std::size_t>(scan.taken));
    const std::string want = which == 0 ? name_rule(seen) : path_rule(seen);
    if (taken != want) {
      fail(which == 0 ? "the name scan differs from the name rule"
                      : "the path scan differs from the path rule",
           hex(seen) + "\n got " + hex(taken) + "\nwant " + hex(want));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int request = in.byte() % 3;
  const bool exists = (in.byte() & 1) != 0;
  const std::size_t file_length = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
  const std::string file = in.bytes(file_length);
  const std::string packet = in.rest();

  check_scans(file, static_cast<std::int16_t>(file_length));

  fuzz::MemoryPlatform memory;
  if (exists) memory.files[kDefaultsFileName] = file;
  if (request == 0) {
    check_load(memory, "LOAD_DEFAULTS differs from the rules");
    return 0;
  }

  // The save by the rules.
  const bool saving_name = request == 1;
  std::string value;
  if (packet.size() > 1) {
    value = packet.substr(
        1, std::min<std::size_t>(static_cast<std::uint8_t>(packet[0]), packet.size() - 1));
  }
  value = value.substr(0, value.find_first_of(std::string("\n\r\x1a", 3)));
  std::replace(value.begin(), value.end(), '/', '\\');
  const auto lines = exists ? lines_of(file) : std::vector<std::optional<std::string>>{};
  const std::size_t kept_index = saving_name ? 1 : 0;
  bool fails = false;
  for (std::size_t i = 0; i <= kept_index && i < lines.size(); ++i) fails = fails || !lines[i];
  std::string kept;
  if (!fails && kept_index < lines.size()) kept = lines[kept_index]->substr(0, kLongestLineWritten);
  const std::string want_file =
      saving_name ? value + "\r\n" + kept + "\r\n" : kept + "\r\n" + value + "\r\n";

  const std::map<std::string, std::string> before = memory.files;
  const Run saved = run(memory, request, packet);
  if (saved.open_files != 0) fail("a save left a file open", "");
  if (fails) {
    if (saved.status.ok() || saved.files != before) {
      fail("a save that must fail did not leave the old file", show_sent(saved.sent));
    }
    return 0;
  }
  const auto found = saved.files.find(kDefaultsFileName);
  if (!saved.status.ok() || found == saved.files.end() || found->second != want_file ||
      saved.sent != std::vector<std::string>{""}) {
    fail("the save differs from the rules",
         "got " + (found == saved.files.end() ? std::string("no file") : hex(found->second)) +
             "\nwant " + hex(want_file) + "\nsent " + show_sent(saved.sent));
  }
  check_load(memory, "LOAD_DEFAULTS after a save differs from the rules");
  return 0;
}
