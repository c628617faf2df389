// tallymate's side of the link fed whatever a server may send: the
// handshake, the menu block, then one request (TRANSMIT, RECEIVE, MERGE to
// each destination, the defaults, a save, a file check, the progress texts)
// played by the client's own ClientSession over a real StreamLink, and the block
// that comes back taken into a real store file as the commands take it:
//  - the store is its old bytes, or the request succeeded to its status
//    screen and the store is a well-formed block, every entry within the
//    diary's ranges (checked here by rules of its own), that the server
//    really sent: the pieces after a size packet of its size, in order;
//  - no more keep-alives are answered than the request can need (counted
//    here from what a sound server does), and
//    tallymate sends no more empty packets than it was sent packets (each
//    answers one), plus the one that ends its own block;
//  - everything tallymate sends is whole frames of packets of at most 260
//    bytes;
//  - no crash, no hang: the script ends with the end of the link.
//
// Input: the request (byte 0), the entries of the handheld's diary (byte
// 1), then items until the end: a tag byte, tag % 4 = 0 a packet (length
// byte, bytes), 1 an abort (two bytes of its code), 2 raw bytes put on the
// stream unframed (length byte, bytes), 3 a run of keep-alives (a count
// byte, times 40; in all at most 50 past the request's bound).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry/entry_value.h"
#include "fuzz/fuzz_house.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/protocol.h"
#include "tallymate/client.h"
#include "tallymate/menu.h"
#include "tallymate/session.h"
#include "tallymate/store.h"

namespace {

using kesto::Bytes;
using kesto::fuzz::fail;
using kesto::fuzz::hex;
namespace tallymate = kesto::tallymate;

constexpr int kPipeSize = 1 << 20;  // room for every byte both ways, so nothing waits
constexpr int kKeepAliveRun = 40;
// Keep-alives past the request's bound that a script may hold: enough to
// break it, few enough not to spend the run answering them.
constexpr int kKeepAlivesPastBound = 50;

enum Request : std::uint8_t {
  TRANSMIT,
  RECEIVE,
  MERGE_HANDHELD,
  MERGE_PC,
  MERGE_BOTH,
  LOAD_DEFAULTS,
  SAVE_NAME,
  CHECK_FILE,
  PROGRESS_TEXTS,
  kRequests
};

std::string g_store;

// What the script puts on the stream, and the packets among it in order.
struct Script {
  Bytes stream;
  std::vector<Bytes> packets;  // the framed packets (keep-alives included)
};

void add_packet(Script& script, const Bytes& payload) {
  const Bytes frame = kesto::encode_frame(kesto::kFramePacket, payload.data(), payload.size());
  script.stream.insert(script.stream.end(), frame.begin(), frame.end());
  script.packets.push_back(payload);
}

Script script_of(kesto::fuzz::Input& in, int most_keep_alives) {
  Script script;
  int keep_alives = 0;
  while (!in.empty()) {
    const std::uint8_t tag = in.byte();
    switch (tag % 4) {
      case 0: {
        const std::string bytes = in.bytes(in.byte());
        add_packet(script, Bytes(bytes.begin(), bytes.end()));
        break;
      }
      case 1: {
        const Bytes code{in.byte(), in.byte()};
        const Bytes frame = kesto::encode_frame(kesto::kFrameAbort, code.data(), code.size());
        script.stream.insert(script.stream.end(), frame.begin(), frame.end());
        break;
      }
      case 2: {
        const std::string bytes = in.bytes(in.byte());
        script.stream.insert(script.stream.end(), bytes.begin(), bytes.end());
        break;
      }
      default:
        for (int n = in.byte() * kKeepAliveRun; n > 0 && keep_alives < most_keep_alives; --n) {
          add_packet(script, Bytes(kesto::kKeepAliveLength, kesto::kKeepAliveByte));
          ++keep_alives;
        }
        break;
    }
  }
  return script;
}

// A sound diary of n one-letter entries, one per half hour from 1 January 1990.
Bytes diary_of(int n) {
  std::vector<kesto::Entry> entries;
  for (int i = 0; i < n; ++i) {
    entries.push_back({90, 0, static_cast<std::uint8_t>(i / 48),
                       static_cast<std::uint8_t>(i % 48 / 2), static_cast<std::uint8_t>(i % 2 * 30),
                       0, "e"});
  }
  return kesto::block_of_entries(entries);
}

std::string read_store() {
  std::string bytes;
  if (std::FILE* f = std::fopen(g_store.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// A pipe that holds kPipeSize bytes.
void big_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe", "");
  if (fcntl(fds[1], F_SETPIPE_SZ, kPipeSize) < kPipeSize) fail("F_SETPIPE_SZ", "");
}

// The request itself, as the commands run it.
tallymate::Outcome run(tallymate::ClientSession& session, Request request, const Bytes& diary,
                       const tallymate::ClientOptions& options) {
  std::optional<std::size_t> entries;
  switch (request) {
    case TRANSMIT:
      return session.transmit(kesto::FILE_KIND_TEXT, "DIARY.TXT", diary);
    case RECEIVE:
      return tallymate::take_block_into_store(
          options, session.receive(kesto::FILE_KIND_TEXT, "DIARY.TXT"), entries);
    case MERGE_HANDHELD:
    case MERGE_PC:
    case MERGE_BOTH: {
      const std::uint8_t to = request == MERGE_HANDHELD ? kesto::MERGE_TO_HANDHELD
                              : request == MERGE_PC     ? kesto::MERGE_TO_PC
                                                        : kesto::MERGE_TO_BOTH;
      return tallymate::take_block_into_store(
          options, session.merge(kesto::FILE_KIND_SIDEKICK, to, "D.DAT", diary), entries);
    }
    case LOAD_DEFAULTS: {
      tallymate::Defaults defaults;
      return session.load_defaults(defaults);
    }
    case SAVE_NAME:
      return session.save_default(kesto::REQ_SAVE_DEFAULT_NAME, "POCKET");
    case CHECK_FILE:
      return session.check_file(kesto::FILE_KIND_TEXT, "DIARY.TXT");
    default: {
      tallymate::Outcome outcome;
      for (std::uint8_t which = 0; outcome.ok() && which <= kesto::kLastProgressText; ++which) {
        std::string text;
        outcome = session.progress_text(which, text);
      }
      return outcome;
    }
  }
}

// The most keep-alives a sound server sends, counted here from what it
// does: 60 while it waits for a busy PC file or KESTO.TXT (one a second, 60 s
// at most), 3 for each block it builds (20000 bytes grown by 20000 up to
// 65534), one for each entry it writes past the first
// kEntriesBeforeKeepAlive (8191 at most in a block of 8-byte entries), and
// after a TRANSMIT or a MERGE that writes the PC file those of its KSSYNC
// program (kSyncKeepAlives, until it is stopped).
int budget_of(Request request, int entries) {
  switch (request) {
    case TRANSMIT:
      return 60 + std::max(0, entries - kesto::kEntriesBeforeKeepAlive) + kesto::kSyncKeepAlives;
    case RECEIVE:
      return 3;
    case MERGE_HANDHELD:
      return 3 + 3;
    case MERGE_PC:
    case MERGE_BOTH:
      return 60 + 3 + 3 + (8191 - kesto::kEntriesBeforeKeepAlive) + kesto::kSyncKeepAlives;
    case SAVE_NAME:
      return 60;
    default:
      return 0;
  }
}

// The diary's rules, written from the entry layout alone (the calendar of
// the tests' entry rules, tests/support/entry_rules.h): records back to back
// within the block and its end marker last; years 1900-1999, months, the
// real days of each month (1900 no leap year), hours, minutes on the half
// hour, alarm bytes up to 60.
bool sound_block(const std::string& b) {
  std::size_t p = 0;
  while (p < b.size() && b[p] != 0) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[p + i]); };
    if (p + 7 > b.size() || p + 7 + byte(0) > b.size()) return false;
    const int year = byte(1), month = byte(2), day = byte(3);
    if (year > 99 || month > 11) return false;
    if (day >= kesto::fuzz::days_in_month(year, month)) return false;
    if (byte(4) > 23 || (byte(5) != 0 && byte(5) != 30) || byte(6) > 60) return false;
    p += 7 + byte(0);
  }
  return p + 1 == b.size();
}

// The stored block is the pieces after a size packet of its size, in order.
bool really_sent(const std::string& stored, const std::vector<Bytes>& packets) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Bytes& p = packets[i];
    if (p.size() != 2 || static_cast<std::size_t>(p[0] << 8 | p[1]) != stored.size()) continue;
    std::string gathered;
    for (std::size_t j = i + 1; j < packets.size() && gathered.size() < stored.size(); ++j) {
      gathered.append(packets[j].begin(), packets[j].end());
    }
    if (gathered.substr(0, stored.size()) == stored) return true;
  }
  return false;
}

// What tallymate wrote: whole packet frames only; the number of empty ones.
int empty_packets_sent(int fd) {
  kesto::StreamLink reader(fd, -1);
  reader.set_receive_timeout(1);
  Bytes packet(kesto::kMaxPacket + 1);
  int empty = 0;
  for (;;) {
    const int n = reader.receive(packet.data(), packet.size());
    if (n == kesto::LINK_ENDED) return empty;
    if (n < 0) fail("tallymate sent a damaged frame", std::to_string(n));
    if (static_cast<std::size_t>(n) > kesto::kMaxPacket)
      fail("tallymate sent an overlong packet", "");
    if (n == 0) ++empty;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_store.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base ? base : "/tmp") + "/tallymate-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) fail("mkdtemp", dir);
    g_store = dir + "/diary";
  }
  kesto::fuzz::Input in(data, size);
  const auto request = static_cast<Request>(in.byte() % kRequests);
  const int entries = in.byte() % 100;
  const Bytes diary = diary_of(entries);
  const std::string old(diary.begin(), diary.end());
  if (!tallymate::save_store(g_store, diary).empty()) fail("cannot write the store", g_store);
  const int budget = budget_of(request, entries);
  const Script script = script_of(in, budget + kKeepAlivesPastBound);

  int to_client[2], from_client[2];
  big_pipe(to_client);
  big_pipe(from_client);
  if (write(to_client[1], script.stream.data(), script.stream.size()) !=
      static_cast<ssize_t>(script.stream.size())) {
    fail("the script does not fit the pipe", std::to_string(script.stream.size()));
  }
  close(to_client[1]);  // the server's end: the link ends after the script

  tallymate::ClientOptions options;
  options.diary = g_store;
  tallymate::Outcome outcome;
  int sent_block = 0;
  {
    kesto::StreamLink link(to_client[0], from_client[1]);
    link.set_receive_timeout(1000);
    link.set_send_timeout(1000);
    tallymate::ClientSession session(link);
    outcome = session.handshake(0);
    Bytes menu;
    if (outcome.ok()) outcome = session.menu_texts(menu);
    std::string why;
    if (outcome.ok() && tallymate::parse_menu_block(menu, why)) {
      sent_block = request == TRANSMIT || request == MERGE_HANDHELD || request == MERGE_PC ||
                   request == MERGE_BOTH;
      outcome = run(session, request, diary, options);
    }
  }  // closes both of its ends

  if (outcome.keep_alives > budget) {
    fail("more keep-alives answered than the request can need",
         std::to_string(outcome.keep_alives) + " > " + std::to_string(budget));
  }
  const int empty = empty_packets_sent(from_client[0]);
  if (empty > static_cast<int>(script.packets.size()) + sent_block) {
    fail("more empty packets sent than packets received",
         std::to_string(empty) + " for " + std::to_string(script.packets.size()));
  }
  const std::string now = read_store();
  if (now != old) {
    if (!outcome.ok() || outcome.line1.size() != kesto::kStatusLineSize) {
      fail("the store changed although the request did not complete", hex(now.substr(0, 64)));
    }
    if (!sound_block(now))
      fail("the store holds a block that is not sound", hex(now.substr(0, 64)));
    if (!really_sent(now, script.packets)) {
      fail("the store holds a block the server did not send", hex(now.substr(0, 64)));
    }
  }
  return 0;
}
