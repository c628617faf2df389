// TRANSMIT, RECEIVE and MERGE (to each destination) of both file kinds, at
// blocks of about 1 KB, 8 KB, 32 KB and the largest size, against the real
// kesto binary, started once per benchmark in a temporary directory and
// reached over a socket pair (KSLINK=fd:3), as the handheld reaches it.
//
// Next to each request the same packets are exchanged with a forked child
// that only answers: it plays the sequence that the server was seen to send
// (acknowledgements, keep-alives, block, status), its frames encoded
// beforehand, and reads the handheld's by their number of bytes; it does no
// file work, no framing and no allocation, one system call a frame. That
// is the link's own floor; the ratio of the two, measured in the same run,
// iteration by iteration, is what the server's work adds to the transfer.
// At the end a table gives, for every request, the medians over the
// repetitions (--benchmark_repetitions=N) of the server's time, the floor's
// and their ratio.
//
// KESTO_BENCH_SERVER, when set, names the server binary to measure instead
// of the one built beside this benchmark (to compare two builds).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "handheld/peer.h"
#include "link/link.h"
#include "link/protocol.h"
#include "platform/ascii.h"
#include "tests/support/entries.h"

namespace kesto {
namespace {

constexpr int kServerFd = 3;
constexpr std::size_t kStatusPacketSize = 35;
constexpr std::size_t kEntryHead = 7;
constexpr std::size_t kLongestText = 64;
constexpr std::size_t kSidekickText = 26;
constexpr std::uint8_t kText = 0;
const Bytes kKeepAlive{255, 255};

// ---- Diaries ----

using testing::Entry;

// The entry on the nth half hour that a PC file of this kind can hold, from
// 1 January 1990 on (days of 28 to keep every date valid); Sidekick has
// 26 half hours a day, 8:00 to 20:30.
Entry entry_at(std::uint8_t kind, int slot, std::size_t text_length) {
  const int per_day = kind == kText ? 48 : 26;
  const int day = slot / per_day;
  const int half_hour = slot % per_day + (kind == kText ? 0 : 16);
  std::string text = "Entry " + std::to_string(slot) + " ";
  for (std::size_t i = text.size(); i < text_length; ++i) {
    text += static_cast<char>('a' + (slot + static_cast<int>(i)) % 26);
  }
  text.resize(text_length);
  return Entry{90,
               static_cast<std::uint8_t>(day / 28),
               static_cast<std::uint8_t>(day % 28),
               static_cast<std::uint8_t>(half_hour / 2),
               static_cast<std::uint8_t>(half_hour % 2 * 30),
               0,
               text};
}

std::size_t longest_text(std::uint8_t kind) {
  return kind == kText ? kLongestText : kSidekickText;
}

// The largest block that the server builds.
constexpr std::size_t kLargestBlock = 65534;

// As many entries of the longest text as fit in a block of `size` bytes; at
// the largest size 65534 bytes for a text diary (923 entries), 65506 for
// Sidekick (1985 entries).
std::vector<Entry> diary_of_size(std::uint8_t kind, std::size_t size) {
  const std::size_t text = longest_text(kind);
  const std::size_t count = (size - 1) / (kEntryHead + text);
  std::vector<Entry> diary;
  for (std::size_t i = 0; i < count; ++i)
    diary.push_back(entry_at(kind, static_cast<int>(i), text));
  return diary;
}

std::string other_case(std::string text) {
  return ascii_upper(std::move(text));
}

// Two diaries of about half the merged size each (33000 bytes for the
// largest): the PC's on the even half hours, the handheld's on the odd ones,
// but every tenth of the handheld's at the time of a PC entry with the same
// text in capitals, which the PC's text contains. The merge keeps the PC's
// entry and gives no warning; the merged block stays within `size` bytes.
void merge_diaries(std::uint8_t kind, std::size_t size, std::vector<Entry>& pc,
                   std::vector<Entry>& handheld) {
  const std::size_t text = longest_text(kind);
  const std::size_t count = size * 33000 / kLargestBlock / (kEntryHead + text);
  for (std::size_t i = 0; i < count; ++i) {
    const int slot = 2 * static_cast<int>(i);
    pc.push_back(entry_at(kind, slot, text));
    if (i % 10 == 9) {
      Entry twin = pc.back();
      twin.text = other_case(twin.text);
      handheld.push_back(twin);
    } else {
      handheld.push_back(entry_at(kind, slot + 1, text));
    }
  }
}

// ---- The handheld's side ----

struct Request {
  Bytes packet;
  bool has_block = false;
  Bytes block;  // the handheld's block (TRANSMIT, MERGE)
};

// The packets that the server sent for one request.
struct Exchange {
  bool ok = false;  // the sequence ran to its end: the status, and the final wait answered
  int keep_alives = 0;
  bool block_sent = false;
  Bytes block;
  Bytes status;

  bool same_as(const Exchange& other) const {
    return ok && other.ok && keep_alives == other.keep_alives && block_sent == other.block_sent &&
           block == other.block && status == other.status;
  }
};

// Plays one request as the handheld: the request, its block, the
// keep-alives, the block that comes back, the status and the final packet.
Exchange play(HandheldPeer& peer, const Request& request) {
  Exchange exchange;
  if (peer.send(request.packet) != 0) return exchange;
  if (request.has_block && peer.send_block(request.block) != 0) return exchange;
  Received next = peer.receive();
  while (next.ok() && next.bytes == kKeepAlive) {
    ++exchange.keep_alives;
    if (peer.send_empty() != 0) return exchange;
    next = peer.receive();
  }
  if (next.ok() && next.bytes.size() == 2) {
    exchange.block_sent = true;
    const Received block = peer.receive_block_after(next);
    if (!block.ok()) return exchange;
    exchange.block = block.bytes;
    if (peer.send_empty() != 0) return exchange;
    next = peer.receive();
  }
  if (!next.ok() || next.bytes.size() != kStatusPacketSize) return exchange;
  exchange.status = next.bytes;
  exchange.ok = peer.send_empty() == 0;
  return exchange;
}

// ---- The floor: a child that answers as the server did, and does nothing else ----

// What the floor does for one request: in turn, read a frame of the
// handheld's of `read` bytes, or write one frame of the server's, encoded
// beforehand.
struct FloorStep {
  std::size_t read = 0;
  Bytes write;  // when read is 0
};

Bytes frame_of(const std::uint8_t* payload, std::size_t length) {
  return encode_frame(kFramePacket, payload, length);
}

// The frames of one request as the server was seen to exchange them, the
// handheld's as the numbers of their bytes: the request, its block
// (ready, each piece acknowledged, the handheld's end packet), the
// keep-alives, the block sent back (its size, each piece awaited, the end,
// the handheld's packet after it), the status and the final wait.
std::vector<FloorStep> floor_steps(const Request& request, const Exchange& script) {
  const Bytes empty = frame_of(nullptr, 0);
  std::vector<FloorStep> steps;
  const auto read = [&steps](std::size_t bytes) { steps.push_back(FloorStep{bytes, {}}); };
  const auto write = [&steps](Bytes frame) { steps.push_back(FloorStep{0, std::move(frame)}); };
  read(frame_of(request.packet.data(), request.packet.size()).size());
  if (request.has_block) {
    write(empty);
    std::size_t at = 0;
    do {
      const std::size_t piece = std::min<std::size_t>(kPieceSize, request.block.size() - at);
      read(frame_of(request.block.data() + at, piece).size());
      write(empty);
      at += piece;
    } while (at < request.block.size());
    read(empty.size());
  }
  for (int i = 0; i < script.keep_alives; ++i) {
    write(frame_of(kKeepAlive.data(), kKeepAlive.size()));
    read(empty.size());
  }
  if (script.block_sent) {
    const std::uint8_t size[2] = {static_cast<std::uint8_t>(script.block.size() >> 8),
                                  static_cast<std::uint8_t>(script.block.size() & 0xFF)};
    write(frame_of(size, sizeof size));
    read(empty.size());
    for (std::size_t at = 0; at < script.block.size(); at += kPieceSize) {
      write(frame_of(script.block.data() + at,
                     std::min<std::size_t>(kPieceSize, script.block.size() - at)));
      read(empty.size());
    }
    write(empty);
    read(empty.size());
  }
  write(frame_of(script.status.data(), script.status.size()));
  read(empty.size());
  return steps;
}

// Reads exactly count bytes (one read when the handheld's frame has come
// whole), or ends the process at the end of the stream.
void read_exactly(int fd, std::size_t count) {
  static std::uint8_t sink[4096];
  while (count > 0) {
    const ssize_t n = ::read(fd, sink, std::min(count, sizeof sink));
    if (n <= 0) _exit(n == 0 ? 0 : 1);
    count -= static_cast<std::size_t>(n);
  }
}

void send_frame(int fd, const Bytes& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n <= 0) _exit(1);
    done += static_cast<std::size_t>(n);
  }
}

// Plays the steps for every request until the link ends: one system call a
// frame, nothing decoded, encoded or allocated.
[[noreturn]] void play_floor(int fd, const std::vector<FloorStep>& steps) {
  for (;;) {
    for (const FloorStep& step : steps) {
      if (step.read > 0) {
        read_exactly(fd, step.read);
      } else {
        send_frame(fd, step.write);
      }
    }
  }
}

// ---- Processes ----

// One process on the far end of a socket pair: the real server or the floor.
class Partner {
 public:
  ~Partner() { stop(); }

  // The kesto binary in dir, with the language handshake played. Its
  // runtime directory (XDG_RUNTIME_DIR, where the locks of its PC files
  // live) is runtime_dir, as a user's session has one on a tmpfs.
  bool start_server(const std::string& dir, const std::string& runtime_dir) {
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_dir;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(pair[1], kServerFd);  // the copy is not close-on-exec
      char kslink[] = "KSLINK=fd:3";
      char* envp[] = {kslink, const_cast<char*>(runtime.c_str()), nullptr};
      const char* chosen = std::getenv("KESTO_BENCH_SERVER");
      const char* binary = chosen != nullptr && *chosen != '\0' ? chosen : KESTO_BINARY;
      char* argv[] = {const_cast<char*>(binary), nullptr};
      execve(binary, argv, envp);
      _exit(127);
    }
    close(pair[1]);
    attach(pair[0]);
    return handshake();
  }

  bool start_floor(const Request& request, const Exchange& script) {
    const std::vector<FloorStep> steps = floor_steps(request, script);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // The server's link must not stay open in the child, or the server
      // would never see its end.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != pair[1]) close(fd);
      }
      play_floor(pair[1], steps);
    }
    close(pair[1]);
    attach(pair[0]);
    return pid_ > 0;
  }

  // Ends the link, which ends the process, and waits for it by its pid.
  void stop() {
    peer_.reset();
    link_.reset();
    if (pid_ > 0) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  HandheldPeer& peer() { return *peer_; }

  // The processor time (user and system) that the process has used so far,
  // in seconds: from the scheduler's count in nanoseconds where the system
  // keeps one (/proc/PID/schedstat), else at the resolution of the clock
  // tick; -1 when unknown.
  double cpu_seconds() const {
    if (pid_ <= 0) return -1;
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream schedstat(proc + "/schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) return nanoseconds / 1e9;
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
      if (number >= 14) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  void attach(int fd) {
    link_ = std::make_unique<StreamLink>(fd, fd);
    peer_ = std::make_unique<HandheldPeer>(*link_);
  }

  bool handshake() {
    if (pid_ < 0 || !peer_->receive().ok()) return false;
    return peer_->send({0}) == 0 && peer_->receive().ok();
  }

  pid_t pid_ = -1;
  std::unique_ptr<StreamLink> link_;
  std::unique_ptr<HandheldPeer> peer_;
};

class TempDirectory {
 public:
  TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kesto-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes status_ok(const std::string& completion) {
  Bytes packet{34, 12, 16};
  for (std::string line : {completion, std::string("press space key")}) {
    line.resize(16, ' ');
    packet.insert(packet.end(), line.begin(), line.end());
  }
  return packet;
}

// ---- The table ----

// One repetition of one benchmark: the mean times per request, and the
// ratio of the two.
struct Sample {
  double server_ms = 0;
  double floor_ms = 0;
  double ratio = 0;
  double server_cpu_ms = 0;
  double floor_cpu_ms = 0;
  double cpu_ratio = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double smallest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Sample of each field of the samples, through how (median, smallest, largest).
template <class Of>
Sample each_field(const std::vector<Sample>& samples, Of how) {
  const auto field = [&samples, &how](double Sample::*member) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*member);
    return how(values);
  };
  return Sample{field(&Sample::server_ms),    field(&Sample::floor_ms),
                field(&Sample::ratio),        field(&Sample::server_cpu_ms),
                field(&Sample::floor_cpu_ms), field(&Sample::cpu_ratio)};
}

// The console report as usual, and at the end the table of every request
// beside its floor: the medians over the repetitions of the mean times, and
// the median, smallest and largest over the repetitions of the ratios
// (server and floor measured in the same iterations), first of the time
// that the handheld waited, then of the processor time that each partner
// used (the scheduler's nanoseconds where /proc/PID/schedstat has them,
// else clock ticks summed over the iterations: exact only when a
// repetition runs long enough, --benchmark_min_time=1 or more).
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) == 1 ? OO_ColorTabular : OO_Tabular) {}

  // Each repetition's run, or (with --benchmark_report_aggregates_only) the
  // median, min and max of the repetitions, which the library computes per
  // counter.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if ((!aggregate && run.run_type != Run::RT_Iteration) || run.error_occurred) continue;
      if (aggregate && run.aggregate_name != "median" && run.aggregate_name != "min" &&
          run.aggregate_name != "max") {
        continue;
      }
      const auto server = run.counters.find("server_ms");
      const auto floor = run.counters.find("floor_ms");
      const auto ratio = run.counters.find("ratio");
      if (server == run.counters.end() || floor == run.counters.end() ||
          ratio == run.counters.end())
        continue;
      const auto counter = [&run](const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      Row& row = rows_[row_name(run.run_name.function_name, run.run_name.args)];
      const Sample sample{server->second.value,     floor->second.value,     ratio->second.value,
                          counter("server_cpu_ms"), counter("floor_cpu_ms"), counter("cpu_ratio")};
      if (!aggregate) {
        row.samples.push_back(sample);
        continue;
      }
      row.aggregates[run.aggregate_name] = sample;
      row.repetitions = run.repetitions;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (rows_.empty()) return;
    std::printf("\n%-12s %-9s %6s %5s %10s %10s %6s %5s %5s %8s %8s %6s %5s %5s\n", "request",
                "kind", "size", "runs", "server_ms", "floor_ms", "ratio", "min", "max", "srv_cpu",
                "flr_cpu", "ratio", "min", "max");
    for (const auto& [name, row] : rows_) {
      const bool aggregated = row.aggregates.size() == 3;
      const Sample m = aggregated ? row.aggregates.at("median") : each_field(row.samples, median);
      const Sample lo = aggregated ? row.aggregates.at("min") : each_field(row.samples, smallest);
      const Sample hi = aggregated ? row.aggregates.at("max") : each_field(row.samples, largest);
      const auto runs =
          aggregated ? row.repetitions : static_cast<std::int64_t>(row.samples.size());
      std::printf("%s %5lld %10.3f %10.3f %6.2f %5.2f %5.2f %8.3f %8.3f %6.2f %5.2f %5.2f\n",
                  name.c_str(), static_cast<long long>(runs), m.server_ms, m.floor_ms, m.ratio,
                  lo.ratio, hi.ratio, m.server_cpu_ms, m.floor_cpu_ms, m.cpu_ratio, lo.cpu_ratio,
                  hi.cpu_ratio);
    }
    std::fflush(stdout);
  }

 private:
  // "MERGE>both   sidekick   65534" from BM_Merge and "kind:1/size:65534/destination:2";
  // the rows sort by request, kind and size.
  static std::string row_name(const std::string& function, const std::string& args) {
    const auto value = [&args](const std::string& name) {
      const std::size_t at = args.find(name + ":");
      return at == std::string::npos ? 0L : std::atol(args.c_str() + at + name.size() + 1);
    };
    std::string request = function.substr(function.find('_') + 1);
    for (char& c : request) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (request == "MERGE") {
      static const char* const destinations[] = {">hand", ">pc", ">both"};
      const long destination = value("destination");
      if (destination >= 0 && destination <= 2) request += destinations[destination];
    }
    char line[64];
    std::snprintf(line, sizeof line, "%-12s %-9s %6ld", request.c_str(),
                  value("kind") == kText ? "text" : "sidekick", value("size"));
    return line;
  }

  struct Row {
    std::vector<Sample> samples;               // each repetition's
    std::map<std::string, Sample> aggregates;  // "median", "min", "max" of them
    std::int64_t repetitions = 0;
  };
  std::map<std::string, Row> rows_;
};

// ---- The benchmarks ----

// The block sizes of the table: about 1 KB, 8 KB, 32 KB, and the largest.
const std::vector<std::int64_t> kSizes{1024, 8192, 32768, kLargestBlock};

const char* const kFileName = "BENCH.DAT";

Request transmit_of(std::uint8_t kind, const std::vector<Entry>& diary) {
  Request request;
  request.has_block = true;
  request.block = testing::make_block(diary);
  request.packet = HandheldPeer::transmit_request(static_cast<std::uint16_t>(request.block.size()),
                                                  kind, kFileName);
  return request;
}

// Times the request against the server and the floor in turn, iteration by
// iteration. The PC file is put back before each iteration when the request
// rewrites it (outside the time taken).
void run_request(benchmark::State& state, Partner& server, const Request& request,
                 const std::string& completion, const std::string& pc_path = "",
                 const std::string& pc_file = "") {
  if (!pc_path.empty()) write_whole(pc_path, pc_file);
  const Exchange script = play(server.peer(), request);
  if (!script.ok || script.status != status_ok(completion)) {
    state.SkipWithError("the server did not complete the request");
    return;
  }
  Partner floor;
  if (!floor.start_floor(request, script)) {
    state.SkipWithError("the floor could not be started");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> server_time{0};
  std::chrono::duration<double> floor_time{0};
  const double server_cpu_start = server.cpu_seconds();
  const double floor_cpu_start = floor.cpu_seconds();
  for (auto _ : state) {
    if (!pc_path.empty()) write_whole(pc_path, pc_file);
    const auto start = Clock::now();
    const Exchange real = play(server.peer(), request);
    const auto middle = Clock::now();
    const Exchange bare = play(floor.peer(), request);
    const auto end = Clock::now();
    if (!real.same_as(script) || !bare.same_as(script)) {
      state.SkipWithError("an exchange departed from the first one");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    server_time += middle - start;
    floor_time += end - middle;
  }
  using benchmark::Counter;
  state.counters["server_ms"] = Counter(server_time.count() * 1e3, Counter::kAvgIterations);
  state.counters["floor_ms"] = Counter(floor_time.count() * 1e3, Counter::kAvgIterations);
  state.counters["ratio"] = floor_time.count() > 0 ? server_time.count() / floor_time.count() : 0;
  // The processor time of each partner per request: what the server's own
  // work adds, apart from the waits that a loaded machine stretches.
  const double server_cpu = server.cpu_seconds() - server_cpu_start;
  const double floor_cpu = floor.cpu_seconds() - floor_cpu_start;
  state.counters["server_cpu_ms"] = Counter(server_cpu * 1e3, Counter::kAvgIterations);
  state.counters["floor_cpu_ms"] = Counter(floor_cpu * 1e3, Counter::kAvgIterations);
  state.counters["cpu_ratio"] = floor_cpu > 0 ? server_cpu / floor_cpu : 0;
  state.counters["keep_alives"] = script.keep_alives;
  if (request.has_block)
    state.counters["handheld_bytes"] = static_cast<double>(request.block.size());
  if (script.block_sent) state.counters["sent_bytes"] = static_cast<double>(script.block.size());
}

// The smallest and the largest of the repetitions beside the library's
// mean, median and deviation (--benchmark_report_aggregates_only).
void with_extremes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}

void BM_Transmit(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  TempDirectory dir;
  TempDirectory runtime;
  Partner server;
  if (dir.path().empty() || runtime.path().empty() ||
      !server.start_server(dir.path(), runtime.path())) {
    state.SkipWithError("the server could not be started");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(1));
  run_request(state, server, transmit_of(kind, diary_of_size(kind, size)), "TRANSMIT OK");
}
BENCHMARK(BM_Transmit)
    ->Apply(with_extremes)
    ->ArgNames({"kind", "size"})
    ->ArgsProduct({{0, 1}, kSizes})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Receive(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  TempDirectory dir;
  TempDirectory runtime;
  Partner server;
  const auto size = static_cast<std::size_t>(state.range(1));
  if (dir.path().empty() || runtime.path().empty() ||
      !server.start_server(dir.path(), runtime.path()) ||
      !play(server.peer(), transmit_of(kind, diary_of_size(kind, size))).ok) {
    state.SkipWithError("the server could not be started");
    return;
  }
  Request request;
  request.packet = HandheldPeer::receive_request(kind, kFileName);
  run_request(state, server, request, "RECEIVE OK");
}
BENCHMARK(BM_Receive)
    ->Apply(with_extremes)
    ->ArgNames({"kind", "size"})
    ->ArgsProduct({{0, 1}, kSizes})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const auto destination = static_cast<std::uint8_t>(state.range(2));
  std::vector<Entry> pc;
  std::vector<Entry> handheld;
  merge_diaries(kind, size, pc, handheld);
  TempDirectory dir;
  TempDirectory runtime;
  Partner server;
  if (dir.path().empty() || runtime.path().empty() ||
      !server.start_server(dir.path(), runtime.path()) ||
      !play(server.peer(), transmit_of(kind, pc)).ok) {
    state.SkipWithError("the server could not be started");
    return;
  }
  const std::string pc_path = dir.path() + "/" + kFileName;
  const std::string pc_file = read_whole(pc_path);
  Request request;
  request.has_block = true;
  request.block = testing::make_block(handheld);
  request.packet = HandheldPeer::merge_request(static_cast<std::uint16_t>(request.block.size()),
                                               kind, destination, kFileName);
  run_request(state, server, request, "MERGE OK", destination != 0 ? pc_path : "", pc_file);
  state.counters["pc_bytes"] = static_cast<double>(testing::make_block(pc).size());
}
BENCHMARK(BM_Merge)
    ->Apply(with_extremes)
    ->ArgNames({"kind", "size", "destination"})
    ->ArgsProduct({{0, 1}, kSizes, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kesto

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kesto::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
