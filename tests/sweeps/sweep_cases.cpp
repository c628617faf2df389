/*
 * Builds the requests that the sweeps run and judges what each run leaves behind. A case holds the
 * starting files, the handheld's packets and the file the request may change; its PC files are
 * written by the server itself in earlier runs. swept_request plays a case once without a fault
 * and keeps that run as the measure: its length bounds the sweep, and its answers, console and
 * files are what the comparison functions hold later runs against. Failures go to the running
 * test, so callers look at HasFailure before they sweep.
 */
#include "tests/sweeps/sweep_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "link/protocol.h"
#include "tests/support/entries.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = FILE_KIND_TEXT;
constexpr std::uint8_t kSidekick = FILE_KIND_SIDEKICK;
constexpr std::size_t kBufferEdge = 16 * 1024;  // a buffered file layer's buffer

// One generator serves the whole list, so the entries differ from one another while the same seed
// starts the same sequence again. Cases use different seeds for the old file and the new block, to
// keep their contents apart.
std::vector<Entry> diary(unsigned seed, int count, int days, std::size_t longest_text) {
  std::mt19937 rng(seed);
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(random_record(rng, days, longest_text));
  return entries;
}

// A diary of long lines for the text file: fewer lines (and fault points)
// for the same size.
std::vector<Entry> long_lines(unsigned seed, int count, int days) {
  std::vector<Entry> entries = diary(seed, count, days, 20);
  // This adds 44 characters to each text, 11,880 over the 270 entries of the big cases; the rest
  // of the lines must bring the file past 16,384 bytes, which swept_request checks.
  for (Entry& e : entries) e.text += " with Bob at the dentist, then lunch at noon";
  return entries;
}

HandheldScript healthy_script(std::vector<Bytes> packets) {
  HandheldScript script;
  script.packets = std::move(packets);
  // Past its own packets the handheld answers with empty ones up to this count and then closes the
  // link, so the request reaches its end however many receives it needs.
  script.length = kEnoughPackets;
  return script;
}

// The PC file that TRANSMIT writes of these entries, by the server itself.
std::string pc_file(std::uint8_t kind, const std::string& name, const std::vector<Entry>& entries) {
  // The request carries the block's size in 16 bits, so a block must stay below 65,536 bytes or
  // the size announced would wrap.
  const Bytes block = make_block(entries);
  const ServerEnd end = run_scripted_server(
      {}, healthy_script(request_with_block(
              HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, name),
              block)));
  EXPECT_EQ(end.exit_status, 0);
  const auto file = end.files.find(name);
  // The empty string lets the case be built to its end; the failure recorded here stops the sweep
  // afterwards.
  if (file == end.files.end()) {
    ADD_FAILURE() << "no " << name;
    return "";
  }
  return file->second;
}

std::string name_of(std::uint8_t kind) {
  return kind == kText ? "DIARY.TXT" : "APPOINT.SK";
}

std::string kind_name(std::uint8_t kind) {
  return kind == kText ? "Text" : "Sidekick";
}

// Entries enough for a file past the buffer's edge (keep-alives from the
// 51st on); an old file of 8. For Sidekick two of them warn (outside its
// hours, a text too long), so the log opens in the middle of the writing.
SweepCase transmit_case(std::uint8_t kind) {
  std::vector<Entry> entries = kind == kText ? long_lines(20, 270, 40) : diary(21, 540, 90, 20);
  if (kind == kSidekick) {
    // Inserted before the next change, so index 40 is the entry that was at 39. The text set there
    // has 35 characters, where the generated ones have at most 20.
    entries.insert(entries.begin() + 20, Entry{88, 2, 1, 21, 0, 0, "Too late"});
    entries[40].alarm = 0;
    entries[40].text = "An appointment with a text too long";
  }
  const std::string name = name_of(kind);
  const Bytes block = make_block(entries);
  SweepCase c;
  c.what = "Transmit" + kind_name(kind);
  c.files[name] = pc_file(kind, name, diary(40 + kind, 8, 2, 20));
  c.packets = request_with_block(
      HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, name), block);
  c.target = name;
  c.past_buffer_edge = true;
  return c;
}

// A PC file and a handheld block in few days: pairs at the same time are
// joined, some cut with a warning. A big PC file is one past the buffer's
// edge, which the merged file passes too.
SweepCase merge_case(std::uint8_t kind, std::uint8_t destination, bool big = false) {
  const std::string name = name_of(kind);
  const std::vector<Entry> handheld = diary(60 + kind, 30, 2, kind == kText ? 40 : 20);
  const Bytes block = make_block(handheld);
  SweepCase c;
  c.what = "Merge" + kind_name(kind) + (destination == MERGE_TO_PC ? "ToPc" : "ToBoth");
  // The big file is made of long lines whatever the kind; named_cases asks for it with text only.
  // The small one packs 36 entries into the same 2 days as the handheld's 30, so that times meet.
  c.files[name] = big ? pc_file(kind, name, long_lines(50, 270, 40))
                      : pc_file(kind, name, diary(50 + kind, 36, 2, kind == kText ? 40 : 20));
  c.past_buffer_edge = big;
  c.packets =
      request_with_block(HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kind,
                                                     destination, name),
                         block);
  c.target = name;
  return c;
}

// A PC file past the buffer's edge.
SweepCase receive_case(std::uint8_t kind) {
  const std::string name = name_of(kind);
  SweepCase c;
  c.what = "Receive" + kind_name(kind);
  c.files[name] = kind == kText ? pc_file(kind, name, long_lines(70, 270, 40))
                                : pc_file(kind, name, diary(71, 540, 90, 20));
  // No target is set, as the request only reads: check_files then demands that the file keep its
  // bytes.
  c.packets = {HandheldPeer::receive_request(kind, name)};
  c.past_buffer_edge = true;
  return c;
}

SweepCase check_case(std::uint8_t kind) {
  const std::string name = name_of(kind);
  SweepCase c;
  c.what = "CheckFile" + kind_name(kind);
  c.files[name] = pc_file(kind, name, diary(80 + kind, 3, 1, 10));
  c.packets = {HandheldPeer::check_file_request(kind, name)};
  return c;
}

const char* const kDefaults = "KESTO.TXT";
const std::string kDefaultsBefore = "DIARY7\r\nC:\\DATA\\" + std::string(150, 'P') + "\r\n";

struct NamedCase {
  // Also the name of the generated test, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Called only when a test wants the case: building one may run the server and report failures,
  // which listing the names must not do.
  std::function<SweepCase()> make;
};

const std::vector<NamedCase>& named_cases() {
  // Built on first use, so the names can be listed before this file's other static objects exist;
  // kDefaultsBefore is read only when a case is made.
  static const std::vector<NamedCase> cases = {
      {"TransmitText", [] { return transmit_case(kText); }},
      {"TransmitSidekick", [] { return transmit_case(kSidekick); }},
      {"MergeTextToPc", [] { return merge_case(kText, MERGE_TO_PC); }},
      {"MergeSidekickToPc", [] { return merge_case(kSidekick, MERGE_TO_PC); }},
      {"MergeTextToBoth", [] { return merge_case(kText, MERGE_TO_BOTH, true); }},
      {"MergeSidekickToBoth", [] { return merge_case(kSidekick, MERGE_TO_BOTH); }},
      {"ReceiveText", [] { return receive_case(kText); }},
      {"ReceiveSidekick", [] { return receive_case(kSidekick); }},
      {"LoadDefaults",
       [] {
         SweepCase c{"LoadDefaults", {{kDefaults, kDefaultsBefore}}, {{REQ_LOAD_DEFAULTS}}, "", {}};
         // A failed open of the file does not end this request, so a faulted run may complete with
         // these two empty packets instead of the healthy answer.
         c.other_answers.push_back({Bytes{}, Bytes{}});  // as if there were no KESTO.TXT
         return c;
       }},
      // A value of 200 bytes: its line goes to the file in two pieces.
      {"SaveDefaultName",
       [] {
         return SweepCase{
             "SaveDefaultName",
             {{kDefaults, kDefaultsBefore}},
             {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_NAME, std::string(200, 'N'))},
             kDefaults,
             {}};
       }},
      {"SaveDefaultPath",
       [] {
         return SweepCase{
             "SaveDefaultPath",
             {{kDefaults, kDefaultsBefore}},
             {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_PATH, "D:/WORK/N.TXT")},
             kDefaults,
             {}};
       }},
      {"SaveDefaultNameWithoutDefaultsFile",
       [] {
         // With no file before, the old state is absence: a failed run must leave either no file
         // or the complete new one, and never a backup.
         return SweepCase{"SaveDefaultNameWithoutDefaultsFile",
                          {},
                          {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_NAME, "FIRST")},
                          kDefaults,
                          {}};
       }},
      {"CheckFileText", [] { return check_case(kText); }},
      {"CheckFileSidekick", [] { return check_case(kSidekick); }},
  };
  return cases;
}

}  // namespace

std::vector<std::string> sweep_case_names() {
  std::vector<std::string> names;
  for (const NamedCase& c : named_cases()) names.push_back(c.name);
  return names;
}

SweepCase sweep_case(const std::string& name) {
  for (const NamedCase& c : named_cases()) {
    if (name == c.name) return c.make();
  }
  ADD_FAILURE() << "no case " << name;
  return {};
}

SweptRequest swept_request(const std::string& name) {
  SweptRequest r;
  r.c = sweep_case(name);
  r.healthy = run_scripted_server(r.c.files, healthy_script(r.c.packets));
  // For a request answered by a single packet, one receive comes before the last send, so the
  // length is 2: the request and the answer to the final wait.
  const ServerEnd& h = r.healthy;
  // The final wait is the receive after the last packet the server sent.
  r.length = h.receives_by_last_send + 1;
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_FALSE(h.aborted);
  EXPECT_FALSE(h.damaged_frame);
  EXPECT_EQ(h.err, "");  // the console shows warnings only (out)
  EXPECT_FALSE(h.packets.empty());
  EXPECT_EQ(h.live_allocations, 0);
  EXPECT_EQ(h.receives, kEnoughPackets + 1) << "the server takes every packet, then the end";
  EXPECT_LT(r.length, kEnoughPackets);
  if (!r.c.target.empty()) {
    EXPECT_EQ(h.files.count(r.c.target), 1u);
    // A missing file counts as empty on both sides. Old and new must differ, or check_files could
    // not tell which of them a failed run left.
    EXPECT_NE(r.c.files.count(r.c.target) ? r.c.files.at(r.c.target) : "",
              h.files.count(r.c.target) ? h.files.at(r.c.target) : "")
        << "the request changes its file";
  }
  if (r.c.past_buffer_edge) {
    // The old file, or the new one where the request writes it.
    std::size_t largest = r.c.files.begin()->second.size();
    // An empty target finds nothing here, so a request that only reads is measured by its old
    // file, which must then exist.
    const auto written = h.files.find(r.c.target);
    if (written != h.files.end()) largest = std::max(largest, written->second.size());
    EXPECT_GT(largest, kBufferEdge) << "the PC file passes the buffer's edge";
  }
  // Needs r.healthy filled in: the healthy run is compared with itself here, which still tests its
  // backup, its leftovers and the files it must not touch.
  check_files(r, h);
  return r;
}

// length may be below the number of packets, which cuts the request short, or above it, which adds
// empty answers.
HandheldScript script_of(const SweptRequest& r, int length, LinkEnd end) {
  HandheldScript script;
  script.packets = r.c.packets;
  script.length = length;
  script.end = end;
  return script;
}

bool console_as_far_as(const SweptRequest& r, const std::string& out) {
  // True for any beginning of the healthy console, the empty one included. Longer output fails:
  // "ab" against "abc" compares unequal.
  return r.healthy.out.compare(0, out.size(), out) == 0;
}

bool answered_as_far_as(const SweptRequest& r, const ServerEnd& end) {
  const std::vector<Bytes>& all = r.healthy.packets;
  // The sizes come first because std::equal reads as many packets from all as the run sent. Each
  // packet must match whole.
  return end.packets.size() <= all.size() &&
         std::equal(end.packets.begin(), end.packets.end(), all.begin());
}

void check_files(const SweptRequest& r, const ServerEnd& end) {
  const SweepCase& c = r.c;
  EXPECT_EQ(end.live_allocations, 0) << "areas left allocated";
  for (const auto& [name, bytes] : end.files) {
    // A temporary file has none of these names, so one left by a failed replacement is reported
    // here.
    const bool known = c.files.count(name) > 0 || name == c.target || name == c.target + ".~1~" ||
                       name == "KESTO.LOG";
    EXPECT_TRUE(known) << "left behind: " << name;
  }
  for (const auto& [name, bytes] : c.files) {
    if (name == c.target) continue;
    const auto kept = end.files.find(name);
    EXPECT_TRUE(kept != end.files.end() && kept->second == bytes) << name << " changed";
  }
  if (c.target.empty()) return;
  const auto old_file = c.files.find(c.target);
  const auto now = end.files.find(c.target);
  const auto backup = end.files.find(c.target + ".~1~");
  const auto healthy_new = r.healthy.files.find(c.target);
  if (healthy_new == r.healthy.files.end()) return;  // reported by swept_request
  const bool is_new = now != end.files.end() && now->second == healthy_new->second;
  // With no file at the start, a target still missing counts as old.
  const bool is_old = old_file == c.files.end()
                          ? now == end.files.end()
                          : now != end.files.end() && now->second == old_file->second;
  EXPECT_TRUE(is_new || is_old) << c.target << " is neither the old file nor the new one";
  if (old_file == c.files.end()) {
    // Once the new file is in place, the backup must exist and hold the old bytes. While the old
    // file is still there the backup may be missing, but one that exists must already be complete.
    EXPECT_TRUE(backup == end.files.end()) << "a backup of nothing";
  } else if (is_new || backup != end.files.end()) {
    EXPECT_TRUE(backup != end.files.end() && backup->second == old_file->second)
        << "the backup is not the old file";
  }
  // A run that ended early may leave either file, but once the whole answer has gone out the
  // handheld takes the work as done, so only the new file will do.
  if (end.packets == r.healthy.packets) {
    EXPECT_TRUE(is_new) << "reported done without the new file";
  }
}

}  // namespace kesto::testing
