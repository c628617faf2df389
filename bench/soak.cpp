// Soak: one kesto server, started once in a temporary directory and reached
// over one socket pair (KSLINK=fd:3), serves request after request of every
// kind from a scripted handheld: TRANSMIT, RECEIVE and MERGE (to the PC, to
// the handheld, to both) of text diaries and Sidekick files of changing
// sizes, the defaults load and both saves, the file check, the menu and
// progress texts. Every answer is checked as it comes. The server's resident
// memory (VmRSS of /proc/PID/status) is sampled as it goes and printed; the
// run fails when it grows past the warm-up's mark.
//
//   soak [--rounds N] [--samples N] [--seed N]
//
// Each round is 13 requests; the default of 1000 rounds is 13000 requests.
// TMPDIR chooses where the server's directory goes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "link/link.h"
#include "link/protocol.h"
#include "tests/support/entries.h"

namespace kesto {
namespace {

constexpr int kServerFd = 3;
constexpr std::uint8_t kText = FILE_KIND_TEXT;
constexpr std::uint8_t kSidekick = FILE_KIND_SIDEKICK;
constexpr int kRequestsPerRound = 13;

[[noreturn]] void give_up(const std::string& why, long request) {
  std::fprintf(stderr, "soak: request %ld: %s\n", request, why.c_str());
  std::exit(2);
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A diary that the file kind holds unchanged: texts that end in no mark,
// Sidekick's hours and 26 bytes, one entry per key, sorted, from 1 January
// of the year on.
std::vector<testing::Entry> diary(std::mt19937& rng, std::uint8_t kind, int entries, int year) {
  std::vector<testing::Entry> out;
  const int per_day = kind == kText ? 48 : 26;
  const int first = std::uniform_int_distribution<int>(0, 200)(rng);
  for (int i = 0; i < entries; ++i) {
    const int slot = first + i * 2 + std::uniform_int_distribution<int>(0, 1)(rng);
    const int day = slot / per_day;
    const int half_hour = slot % per_day + (kind == kText ? 0 : 16);
    testing::Entry e;
    e.year = static_cast<std::uint8_t>(year + day / (28 * 12));
    e.month = static_cast<std::uint8_t>(day / 28 % 12);
    e.day = static_cast<std::uint8_t>(day % 28);
    e.hour = static_cast<std::uint8_t>(half_hour / 2);
    e.minute = static_cast<std::uint8_t>(half_hour % 2 * 30);
    e.alarm = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 6 : 0);
    const std::size_t longest = kind == kText ? 64 : 26 - (e.alarm != 0 ? 5 : 0);
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, longest)(rng);
    e.text = "Soak " + std::to_string(slot) + " ";
    while (e.text.size() < length) e.text += static_cast<char>('a' + e.text.size() % 26);
    e.text.resize(length);
    out.push_back(e);
  }
  return out;
}

class Soak {
 public:
  explicit Soak(const std::string& dir) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) give_up("socketpair", 0);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(pair[1], kServerFd);  // the copy is not close-on-exec
      char kslink[] = "KSLINK=fd:3";
      char backups[] = "KSBACKUPS=0";
      char* envp[] = {kslink, backups, nullptr};
      char* argv[] = {const_cast<char*>(KESTO_BINARY), nullptr};
      execve(KESTO_BINARY, argv, envp);
      _exit(127);
    }
    close(pair[1]);
    link_ = std::make_unique<StreamLink>(pair[0], pair[0]);
    link_->set_receive_timeout(30000);
    peer_ = std::make_unique<HandheldPeer>(*link_);
    if (!peer_->receive().ok() || peer_->send({0}) != 0 || !peer_->receive().ok()) {
      give_up("the handshake failed", 0);
    }
  }
  ~Soak() { stop(); }

  int stop() {
    peer_.reset();
    link_.reset();
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid() const { return pid_; }
  long served = 0;

  void transmit(std::uint8_t kind, const std::string& name, const Bytes& block) {
    send(HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, name));
    if (peer_->send_block(block) != 0) give_up("TRANSMIT's block", served);
    expect_status("TRANSMIT OK");
  }

  Bytes receive(std::uint8_t kind, const std::string& name) {
    send(HandheldPeer::receive_request(kind, name));
    const Bytes block = take_block("RECEIVE");
    expect_status("RECEIVE OK");
    return block;
  }

  Bytes merge(std::uint8_t kind, std::uint8_t destination, const std::string& name,
              const Bytes& block) {
    send(HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kind, destination,
                                     name));
    if (peer_->send_block(block) != 0) give_up("MERGE's block", served);
    Bytes merged;
    if (destination != MERGE_TO_PC) merged = take_block("MERGE");
    expect_status("MERGE OK");
    return merged;
  }

  void load_defaults(const std::string& name, const std::string& path) {
    send(HandheldPeer::load_defaults_request());
    expect(counted(name), "the defaults' name");
    send({});
    expect(counted(path), "the defaults' path");
    finish();
  }

  void save_default(std::uint8_t code, const std::string& value) {
    send(HandheldPeer::save_default_request(code, value));
    expect({}, "the save's empty packet");
    finish();
  }

  void check_file(std::uint8_t kind, const std::string& name) {
    send(HandheldPeer::check_file_request(kind, name));
    expect({}, "the file check's empty packet");
    finish();
  }

  // The menu block comes as a block, the progress text as one packet; the
  // server then takes the next request without a final wait.
  void menu_texts() {
    send(HandheldPeer::menu_texts_request());
    const Received r = peer_->receive_block();
    if (!r.ok() || r.bytes.size() != kMenuBlockSize) give_up("the menu block", served);
    ++served;
  }

  void progress_text(std::uint8_t which) {
    send(HandheldPeer::progress_text_request(which));
    const Received r = peer_->receive();
    if (!r.ok() || r.bytes.size() < 2 || r.bytes[PROGRESS_CODE] != kScreenCode) {
      give_up("the progress text", served);
    }
    ++served;
  }

 private:
  static Bytes counted(const std::string& value) {
    Bytes b(value.size() + 1);
    b[0] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), b.begin() + 1);
    return b;
  }
  void send(const Bytes& packet) {
    if (peer_->send(packet) != 0) give_up("a send failed", served);
  }
  void expect(const Bytes& want, const char* what) {
    const Received r = peer_->receive();
    if (!r.ok() || r.bytes != want) give_up(std::string("unexpected packet: ") + what, served);
  }
  void finish() {
    send({});
    ++served;
  }
  Bytes take_block(const char* what) {
    const Received size = peer_->receive_answering_keep_alives();
    if (!size.ok()) give_up(std::string(what) + ": no block", served);
    const Received block = peer_->receive_block_after(size);
    if (!block.ok()) give_up(std::string(what) + ": the block's transfer", served);
    send({});  // the handheld has the block
    return block.bytes;
  }
  void expect_status(const std::string& completion) {
    const Received r = peer_->receive_answering_keep_alives();
    Bytes want{34, 12, 16};
    for (std::string line : {completion, std::string("press space key")}) {
      line.resize(16, ' ');
      want.insert(want.end(), line.begin(), line.end());
    }
    if (!r.ok() || r.bytes != want) give_up("the status screen of " + completion, served);
    finish();
  }

  pid_t pid_ = -1;
  std::unique_ptr<StreamLink> link_;
  std::unique_ptr<HandheldPeer> peer_;
};

long number_after(int argc, char** argv, const char* option, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

int run(int argc, char** argv) {
  const long rounds = std::max(1L, number_after(argc, argv, "--rounds", 1000));
  const long samples = std::max(3L, number_after(argc, argv, "--samples", 20));
  std::mt19937 rng(static_cast<unsigned>(number_after(argc, argv, "--seed", 1)));

  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base != nullptr && *base ? base : "/tmp") + "/kesto-soak-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) give_up("mkdtemp", 0);

  std::vector<std::pair<long, long>> taken;  // requests served, VmRSS in kB
  int status = 0;
  {
    Soak soak(dir);
    const long every = std::max(1L, rounds / (samples - 1));
    taken.emplace_back(0, rss_kb(soak.pid()));
    for (long round = 1; round <= rounds; ++round) {
      // Sizes that change from round to round, up to blocks of some 30 kB.
      const int size = std::uniform_int_distribution<int>(1, round % 10 == 1 ? 700 : 200)(rng);
      for (std::uint8_t kind : {kText, kSidekick}) {
        const std::string name = kind == kText ? "SOAK.TXT" : "SOAK.DAT";
        const std::vector<testing::Entry> pc = diary(rng, kind, size, 90);
        const Bytes pc_block = testing::make_block(pc);
        soak.transmit(kind, name, pc_block);
        if (soak.receive(kind, name) != pc_block)
          give_up("RECEIVE gave another diary", soak.served);
        // Other years than the PC's: no pair to join, so no warning.
        const Bytes handheld = testing::make_block(diary(rng, kind, size / 2 + 1, 95));
        soak.merge(kind, kind == kText ? MERGE_TO_BOTH : MERGE_TO_PC, name, handheld);
        if (kind == kSidekick) soak.merge(kind, MERGE_TO_HANDHELD, name, handheld);
      }
      const std::string name = "S" + std::to_string(round % 1000);
      soak.save_default(REQ_SAVE_DEFAULT_NAME, name);
      soak.save_default(REQ_SAVE_DEFAULT_PATH, "C:/SOAK/" + name);
      soak.load_defaults(name, "C:/SOAK/" + name);
      soak.check_file(kText, "SOAK.TXT");
      soak.menu_texts();
      soak.progress_text(static_cast<std::uint8_t>(round % 3));
      if (round % every == 0 || round == rounds)
        taken.emplace_back(soak.served, rss_kb(soak.pid()));
    }
    if (soak.served != rounds * kRequestsPerRound) give_up("requests went uncounted", soak.served);
    status = soak.stop();
  }
  std::filesystem::remove_all(dir);

  std::printf("%10s %12s\n", "requests", "VmRSS (kB)");
  for (const auto& [served, kb] : taken) std::printf("%10ld %12ld\n", served, kb);
  // The mark: the most the server held in the first tenth of the run, once
  // every kind of request and the largest blocks have been through it.
  const std::size_t warm = std::max<std::size_t>(2, taken.size() / 10 + 1);
  long mark = 0;
  for (std::size_t i = 0; i < warm && i < taken.size(); ++i) mark = std::max(mark, taken[i].second);
  long most = 0;
  for (const auto& sample : taken) most = std::max(most, sample.second);
  const long slack = 64;  // kB: pages the allocator may keep or hand back
  const bool flat = most <= mark + slack;
  std::printf(
      "served %ld requests; VmRSS start %ld kB, middle %ld kB, end %ld kB, most %ld kB; "
      "warm-up mark %ld kB: %s\n",
      taken.back().first, taken.front().second, taken[taken.size() / 2].second, taken.back().second,
      most, mark, flat ? "flat" : "GROWING");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "soak: the server ended with status %d\n", status);
    return 1;
  }
  return flat ? 0 : 1;
}

}  // namespace
}  // namespace kesto

int main(int argc, char** argv) {
  return kesto::run(argc, argv);
}
