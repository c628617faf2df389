// Seeded random diaries through the real server: TRANSMIT then RECEIVE for
// both kinds of PC file, MERGE against the merge rules of the test support
// (tests/support/entry_rules.h), and the counted-fault loop over TRANSMIT and
// MERGE to the PC file (the Nth file call or allocation fails, N = 1, 2 ...
// until the request completes).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ascii.h"
#include "tests/integration/diary_fixture.h"
#include "tests/integration/harness.h"
#include "tests/integration/transfer_exchange.h"
#include "tests/support/counted_faults.h"
#include "tests/support/entry_rules.h"
#include "tests/support/temp_dir.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = 0;
constexpr std::uint8_t kSidekick = 1;
constexpr std::uint8_t kToHandheld = 0;
constexpr std::uint8_t kToPc = 1;
constexpr std::uint8_t kToBoth = 2;

constexpr std::size_t kLongestText = 64;        // the diary's own limit
constexpr std::size_t kSidekickTextField = 26;  // text and alarm mark of one appointment
constexpr int kEntriesWithoutKeepAlive = 50;    // written before keep-alives start

const char* const kTruncated = "Text truncated";
const char* const kOutsideHours = "Entry outside Sidekick's range";

// ---- The key and the text lines (the rest of the rules: entry_rules.h) ----

std::uint8_t u8(int value) {
  return static_cast<std::uint8_t>(value);
}

bool same_date(const Entry& a, const Entry& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string two_digits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// What the warnings log shows of a current input.
std::string printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = '.';
  }
  return text;
}

// ---- Random diaries ----

// Letters of both cases, digits, blanks and punctuation, and accented
// letters of code page 437 whose case is never folded: é 82h, É 90h,
// ü 81h, Ü 9Ah.
const std::string kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789   ()+-/:.,\x82\x90\x81\x9A";

class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  std::size_t index(std::size_t size) {
    return static_cast<std::size_t>(between(0, static_cast<int>(size) - 1));
  }

  // A text of exactly this length, now and then with "(A)" or "(a)" in it.
  std::string text(std::size_t length) {
    std::string t;
    while (t.size() < length) {
      if (chance(6)) {
        t += chance(50) ? "(A)" : "(a)";
      } else {
        t += kAlphabet[index(kAlphabet.size())];
      }
    }
    t.resize(length);
    return t;
  }

  int alarm() { return chance(50) ? 0 : between(1, 60); }

  std::mt19937& engine() { return engine_; }

 private:
  std::mt19937 engine_;
};

// Where random entries lie and how long their texts are: any valid date of
// 1900..1999, or (days > 0) the first days of March 1988, which packs many
// entries into few date lines; texts from shortest bytes to the longest that fits.
struct Shape {
  int days = 0;
  std::size_t shortest = 1;
};

void random_date(Random& r, std::uint8_t kind, Shape shape, Entry& e) {
  if (shape.days > 0) {
    e.year = 88;
    e.month = 2;
    e.day = u8(r.between(0, shape.days - 1));
    return;
  }
  e.year = u8(r.between(0, 99));
  e.month = u8(r.between(0, 11));
  // A Sidekick file holds any day from 1 to 31, 31 February included.
  e.day = u8(r.between(0, kind == kText ? month_days(e.year, e.month) - 1 : 30));
}

// An entry that comes back from its PC file as it went in: a half hour (from
// 8:00 to 20:30 for Sidekick), a text that fits (with its mark, for
// Sidekick) and whose end does not read as an alarm mark when it has none.
Entry random_entry(Random& r, std::uint8_t kind, Shape shape = {}) {
  Entry e{};
  random_date(r, kind, shape, e);
  e.hour = u8(kind == kText ? r.between(0, 23) : r.between(8, 20));
  e.minute = u8(r.between(0, 1) * 30);
  e.alarm = u8(r.alarm());
  const std::size_t longest =
      kind == kText ? kLongestText : kSidekickTextField - mark_length(e.alarm);
  const std::size_t shortest = std::min(shape.shortest, longest);
  do {
    e.text = r.text(
        static_cast<std::size_t>(r.between(static_cast<int>(shortest), static_cast<int>(longest))));
  } while (e.alarm == 0 && ends_like_alarm_mark(e.text));
  return e;
}

// count entries at distinct times, in key order.
std::vector<Entry> random_diary(Random& r, std::uint8_t kind, int count, Shape shape = {}) {
  std::vector<Entry> diary;
  std::set<decltype(Entry{}.key())> keys;
  while (static_cast<int>(diary.size()) < count) {
    Entry e = random_entry(r, kind, shape);
    if (keys.insert(e.key()).second) diary.push_back(e);
  }
  std::sort(diary.begin(), diary.end(), earlier);
  return diary;
}

// The diary in a random file order, with a second entry at the time of about
// one in ten: what a PC file kept by hand may hold.
std::vector<Entry> shuffled_with_twins(Random& r, std::uint8_t kind, std::vector<Entry> diary) {
  const std::size_t count = diary.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!r.chance(10)) continue;
    Entry twin = random_entry(r, kind);
    twin.year = diary[i].year;
    twin.month = diary[i].month;
    twin.day = diary[i].day;
    twin.hour = diary[i].hour;
    twin.minute = diary[i].minute;
    diary.push_back(twin);
  }
  std::shuffle(diary.begin(), diary.end(), r.engine());
  return diary;
}

std::string flip_case(Random& r, std::string text) {
  for (char& c : text) {
    if (r.chance(50)) continue;
    c = c == ascii_upper(c) ? ascii_lower(c) : ascii_upper(c);
  }
  return text;
}

// é and ü swapped with É and Ü: equal only for a fold that goes beyond a..z.
std::string flip_accents(std::string text) {
  for (char& c : text) {
    switch (static_cast<unsigned char>(c)) {
      case 0x82:
        c = '\x90';
        break;
      case 0x90:
        c = '\x82';
        break;
      case 0x81:
        c = '\x9A';
        break;
      case 0x9A:
        c = '\x81';
        break;
      default:
        break;
    }
  }
  return text;
}

// A handheld text for an entry at the time of a PC entry with text t: one
// that t contains, one that contains t, t in other letter case, t with its
// accents changed, or another text.
std::string related_text(Random& r, const std::string& t) {
  switch (r.between(0, 4)) {
    case 0: {
      const std::size_t from = r.index(t.size());
      const int length = r.between(1, static_cast<int>(t.size() - from));
      return flip_case(r, t.substr(from, static_cast<std::size_t>(length)));
    }
    case 1: {
      const std::size_t spare = kLongestText - std::min(t.size(), kLongestText);
      const std::size_t before = r.index(std::min<std::size_t>(spare, 8) + 1);
      const std::size_t after = r.index(std::min<std::size_t>(spare - before, 8) + 1);
      return r.text(before) + flip_case(r, t) + r.text(after);
    }
    case 2:
      return flip_case(r, t);
    case 3:
      return flip_accents(t);
    default:
      return r.text(static_cast<std::size_t>(r.between(1, static_cast<int>(kLongestText))));
  }
}

// The handheld's diary for a merge with the PC entries pc, in key order: about
// four in ten of its entries at the time of a PC entry, a few at the time of
// the one before, some (for Sidekick) outside its hours, some off the half hour.
std::vector<Entry> handheld_diary(Random& r, std::uint8_t kind, const std::vector<Entry>& pc,
                                  int count, Shape shape = {}) {
  std::vector<Entry> diary;
  for (int i = 0; i < count; ++i) {
    Entry e{};
    random_date(r, kText, shape, e);
    e.hour = u8(kind == kText ? r.between(0, 23) : r.between(6, 22));
    e.minute = u8(r.chance(10) ? r.between(0, 59) : r.between(0, 1) * 30);
    e.alarm = u8(r.alarm());
    e.text = r.text(static_cast<std::size_t>(
        r.between(static_cast<int>(shape.shortest), static_cast<int>(kLongestText))));
    if (!pc.empty() && r.chance(40)) {
      const Entry& p = pc[r.index(pc.size())];
      e = Entry{p.year, p.month, p.day, p.hour, p.minute, e.alarm, related_text(r, p.text)};
    } else if (!diary.empty() && r.chance(5)) {
      const Entry& before = diary.back();
      e = Entry{before.year, before.month, before.day, before.hour, before.minute, e.alarm, e.text};
    }
    diary.push_back(e);
  }
  std::stable_sort(diary.begin(), diary.end(), earlier);
  return diary;
}

// ---- The PC files as the server writes them ----

// KESTO.LOG as the warnings of a request leave it, and their number.
struct WarningsLog {
  int warnings = 0;
  std::string text;

  void warn(const std::string& input, const char* message) {
    ++warnings;
    text += printable(input.substr(0, 255)) + "\r\n*** WARNING *** " + message + "\r\n";
  }
};

// A PC file's bytes, and what each of its lines or records adds to the block
// when the file is read back (0 for a date line).
struct PcFile {
  std::string bytes;
  std::vector<long> appended;
};

std::string weekday_of(const Entry& e) {
  using namespace std::chrono;
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const sys_days date{year{1900 + e.year} / month{e.month + 1u} / day{e.day + 1u}};
  return kNames[weekday{date}.c_encoding()];
}

// The text diary under the C locale (day first, "-"). A date line opens every
// change of date; with restart_on_time also every time that does not follow
// on the one before, as the server writes a merged diary with twins and as
// an unsorted diary kept by hand has it. (For entries at distinct times in
// key order both give the same file.)
PcFile diary_file(const std::vector<Entry>& entries, bool restart_on_time = false) {
  PcFile file;
  const Entry* last = nullptr;
  for (const Entry& e : entries) {
    const bool later =
        last != nullptr && std::pair(e.hour, e.minute) > std::pair(last->hour, last->minute);
    if (last == nullptr || !same_date(e, *last) || (restart_on_time && !later)) {
      file.bytes += two_digits(e.day + 1) + "-" + two_digits(e.month + 1) + "-" +
                    two_digits(e.year) + " " + weekday_of(e) + "\r\n";
      file.appended.push_back(0);
    }
    file.bytes += "  " + two_digits(e.hour) + ":" + two_digits(e.minute) + " " + e.text +
                  alarm_mark(e.alarm) + "\r\n";
    file.appended.push_back(static_cast<long>(7 + std::min(e.text.size(), kLongestText)));
    last = &e;
  }
  return file;
}

// The Sidekick file: one 31-byte record for every entry within 8:00..20:59,
// its text cut so that the whole alarm mark fits in 26 bytes.
PcFile sidekick_file(const std::vector<Entry>& entries, WarningsLog& log) {
  PcFile file;
  for (const Entry& e : entries) {
    if (e.hour < 8 || e.hour > 20) {
      log.warn(e.text, kOutsideHours);
      continue;
    }
    const std::size_t m = mark_length(e.alarm);
    std::string text = e.text.substr(0, kSidekickTextField - m);
    if (m == 0 && e.text.size() > kSidekickTextField) text = without_trailing_marks(text);
    text += alarm_mark(e.alarm);
    std::string record{static_cast<char>(e.year), static_cast<char>(e.month + 1),
                       static_cast<char>(e.day + 1),
                       static_cast<char>(2 * (e.hour - 8) + (e.minute == 0 ? 1 : 2)),
                       static_cast<char>(text.size())};
    record += text;
    record.resize(5 + kSidekickTextField, '\0');
    file.bytes += record;
    file.appended.push_back(static_cast<long>(7 + text.size() - m));
    if (e.text.size() + m > kSidekickTextField) log.warn(e.text, kTruncated);
  }
  return file;
}

PcFile pc_file_of(std::uint8_t kind, const std::vector<Entry>& entries, WarningsLog& log) {
  return kind == kText ? diary_file(entries) : sidekick_file(entries, log);
}

// ---- The merge and the keep-alives (entry_rules.h) ----

// The merge of the rules, its cut joins warned of in the log.
std::vector<Entry> merge_model(const std::vector<Entry>& a, const std::vector<Entry>& b,
                               WarningsLog& log) {
  const MergeOutcome m = merge(a, b);
  for (const std::string& input : m.cut_inputs) log.warn(input, kTruncated);
  return m.merged;
}

int read_keep_alives(const PcFile& file) {
  return growth_keep_alives(file.appended, true);
}

int write_keep_alives(std::size_t entries) {
  return std::max(0, static_cast<int>(entries) - kEntriesWithoutKeepAlive);
}

Bytes status_for(const std::string& completion, int warnings) {
  if (warnings == 0) return status_ok(completion);
  const std::string count = warnings > 99 ? "" : std::to_string(warnings) + " ";
  return status_packet(count + "WARNING(S)", "press space key");
}

// ---- Comparisons that say where two results part ----

std::string describe(const Entry& e) {
  char head[64];
  std::snprintf(head, sizeof head, "%02d-%02d-%02d %02d:%02d alarm %d, %zu bytes \"", e.day + 1,
                e.month + 1, e.year, e.hour, e.minute, e.alarm, e.text.size());
  return head + printable(e.text) + "\"";
}

::testing::AssertionResult same_entries(const std::vector<Entry>& got,
                                        const std::vector<Entry>& expected) {
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (!(got[i] == expected[i])) {
      return ::testing::AssertionFailure()
             << "entry " << i << ": " << describe(got[i]) << ", expected " << describe(expected[i]);
    }
  }
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " entries, expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  const auto parted = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(parted.first - got.begin());
  const std::size_t from = at < 20 ? 0 : at - 20;
  return ::testing::AssertionFailure()
         << got.size() << " bytes, expected " << expected.size() << "; they part at byte " << at
         << ": \"" << printable(got.substr(from, 50)) << "\" against \""
         << printable(expected.substr(from, 50)) << "\"";
}

std::string file_name(std::uint8_t kind, unsigned seed) {
  return "SEED" + std::to_string(seed) + (kind == kText ? ".TXT" : ".SK");
}

// ---- TRANSMIT then RECEIVE ----

TEST(RandomDiaries, TransmitThenReceiveGivesTheSameEntriesBack) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    // One server for all the seeds: every request replaces the blocks of the last.
    ServerRun run;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", seed " + std::to_string(seed));
      Random r(seed * 7919 + kind);
      // The last seed's diary is large enough for the block read back to grow.
      const bool large = seed == 4;
      const int count = !large          ? r.between(200, 600)
                        : kind == kText ? r.between(800, 900)
                                        : r.between(1200, 1500);
      const Shape shape{0, !large ? std::size_t{1} : kind == kText ? std::size_t{40} : 15};
      const std::vector<Entry> diary = random_diary(r, kind, count, shape);
      WarningsLog log;
      const PcFile file = pc_file_of(kind, diary, log);
      ASSERT_EQ(log.warnings, 0) << "every entry fits its file";
      if (large) {
        ASSERT_GT(read_keep_alives(file), 0) << "the block grows";
      }
      const std::string name = file_name(kind, seed);

      const TransferOutcome sent = transmit(run, kind, name, make_block(diary));
      EXPECT_EQ(sent.keep_alives, write_keep_alives(diary.size()));
      EXPECT_EQ(sent.status.bytes, status_ok("TRANSMIT OK"));
      run.send_empty();
      EXPECT_TRUE(same_bytes(read_file(run.path(name)), file.bytes));

      const TransferOutcome back = receive(run, kind, name);
      ASSERT_TRUE(back.block_sent);
      EXPECT_EQ(back.keep_alives, read_keep_alives(file));
      EXPECT_TRUE(same_entries(entries_of(back.block.bytes), diary));
      EXPECT_EQ(back.block.bytes.size(), make_block(diary).size());
      EXPECT_EQ(back.status.bytes, status_ok("RECEIVE OK"));
      run.send_empty();
    }
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out() + run.err(), "");
    EXPECT_FALSE(file_exists(run.path("KESTO.LOG")));
  }
}

// ---- MERGE against the model ----

// The PC side of a merge: the file as it lies on disk and the entries that
// reading it gives, in key order.
struct PcSide {
  std::vector<Entry> entries;
  PcFile file;
};

// Seeds alternate between a PC file written by TRANSMIT in the same run and
// one written directly, out of order and with twins at equal times.
PcSide prepare_pc_file(ServerRun& run, Random& r, std::uint8_t kind, const std::string& name,
                       bool by_transmit, int count, Shape shape) {
  PcSide pc;
  const std::vector<Entry> diary = random_diary(r, kind, count, shape);
  WarningsLog log;
  if (by_transmit) {
    pc.entries = diary;
    pc.file = pc_file_of(kind, diary, log);
    const TransferOutcome sent = transmit(run, kind, name, make_block(diary));
    EXPECT_EQ(sent.status.bytes, status_ok("TRANSMIT OK"));
    run.send_empty();
  } else {
    const std::vector<Entry> file_order = shuffled_with_twins(r, kind, diary);
    pc.file = kind == kText ? diary_file(file_order, true) : sidekick_file(file_order, log);
    write_file(run.path(name), pc.file.bytes);
    pc.entries = file_order;
    std::stable_sort(pc.entries.begin(), pc.entries.end(), earlier);
  }
  EXPECT_EQ(log.warnings, 0);
  return pc;
}

void check_random_merge(std::uint8_t kind, unsigned seed) {
  SCOPED_TRACE("kind " + std::to_string(kind) + ", seed " + std::to_string(seed));
  Random r(seed * 104729 + kind);
  const auto destination = static_cast<std::uint8_t>(seed % 3);
  const std::string name = file_name(kind, seed);
  ServerRun run;
  // The last two seeds take longer texts and more entries, so that the PC's
  // block and the merged block grow (within 65534 bytes whatever is drawn).
  const bool large = seed >= 5;
  const Shape shape{0, large ? std::size_t{40} : std::size_t{1}};
  const int pc_count = !large          ? r.between(100, 400)
                       : kind == kText ? r.between(350, 450)
                                       : r.between(700, 900);
  const PcSide pc = prepare_pc_file(run, r, kind, name, seed % 2 == 0, pc_count, shape);
  const int handheld_count = large ? r.between(350, 450) : r.between(100, 400);
  const std::vector<Entry> handheld = handheld_diary(r, kind, pc.entries, handheld_count, shape);

  WarningsLog log;
  const std::vector<Entry> merged = merge_model(pc.entries, handheld, log);
  int keep_alives = read_keep_alives(pc.file) + merge_keep_alives(merged);
  if (large) {
    ASSERT_GT(keep_alives, 0) << "the blocks grow";
  }
  std::string new_file = pc.file.bytes;
  if (destination != kToHandheld) {
    new_file = kind == kText ? diary_file(merged, true).bytes : sidekick_file(merged, log).bytes;
    keep_alives += write_keep_alives(merged.size());
  }

  const TransferOutcome outcome = merge(run, kind, destination, name, make_block(handheld));
  EXPECT_EQ(outcome.keep_alives, keep_alives);
  EXPECT_EQ(outcome.block_sent, destination != kToPc);
  if (outcome.block_sent) {
    EXPECT_TRUE(same_entries(entries_of(outcome.block.bytes), merged));
    EXPECT_EQ(outcome.block.bytes.size(), make_block(merged).size());
  }
  EXPECT_EQ(outcome.status.bytes, status_for("MERGE OK", log.warnings));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(same_bytes(read_file(run.path(name)), new_file));
  if (log.warnings > 0) {
    EXPECT_TRUE(same_bytes(read_file(run.path("KESTO.LOG")), log.text));
  } else {
    EXPECT_FALSE(file_exists(run.path("KESTO.LOG")));
  }
}

TEST(RandomDiaries, MergeFollowsTheMergeRules) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    for (unsigned seed = 1; seed <= 6; ++seed) check_random_merge(kind, seed);
  }
}

// ---- Counted faults ----

// A request played on kesto_fault, with the PC file it starts from and the
// one it leaves when it completes.
struct FaultedRequest {
  WarningsLog log;  // of a completed run
  std::size_t written_entries = 0;
  std::string name;
  std::string old_file;
  std::string new_file;
  Bytes request;
  Bytes handheld_block;
  Bytes status;  // of a completed run
};

// Plays the request as the handheld. A server that aborts while the block is
// still to be sent (no memory for it) ends the exchange there.
TransferOutcome play(ServerRun& run, const FaultedRequest& request) {
  run.send(request.request);
  const int sent = run.peer().send_block(request.handheld_block);
  if (sent != 0) {
    TransferOutcome outcome;
    outcome.status.code = sent;
    outcome.status.abort_code = run.link().last_abort_code();
    return outcome;
  }
  return take_result(run);
}

// Runs the request with fault list prefix + N + suffix for N = 1, 2 ... until
// a run completes (and N is past at_least), and returns the abort codes of the
// runs that did not. After every run the PC file is the old one byte for byte
// (the run aborted) or the whole new one (it completed) with the old one as
// its backup NAME.~1~; a backup that is there is the old file; no temporary
// file is left beside them; the server ended with status 1 or 0.
std::vector<int> counted_faults(const FaultedRequest& request, const std::string& prefix,
                                const std::string& suffix = "", int at_least = 0) {
  std::vector<int> codes;
  const std::string backup = request.name + ".~1~";
  counted_fault_loop(prefix, 1000, at_least, [&](int n) {
    ServerOptions options;
    options.faults = prefix + std::to_string(n) + suffix;
    SCOPED_TRACE(options.faults);
    ServerRun run(options);
    write_file(run.path(request.name), request.old_file);
    const TransferOutcome outcome = play(run, request);
    const bool completed = outcome.status.ok();
    if (completed) {
      EXPECT_EQ(outcome.status.bytes, request.status);
      EXPECT_EQ(run.finish(), 0);
    } else {
      EXPECT_EQ(outcome.status.code, LINK_ABORTED);
      codes.push_back(outcome.status.abort_code);
      EXPECT_EQ(run.wait_exit(), 1);
    }
    EXPECT_TRUE(same_bytes(read_file(run.path(request.name)),
                           completed ? request.new_file : request.old_file));
    if (completed || file_exists(run.path(backup))) {
      EXPECT_TRUE(same_bytes(read_file(run.path(backup)), request.old_file));
    }
    for (const std::string& left : directory_names(run.dir())) {
      EXPECT_TRUE(left == request.name || left == backup || left == "KESTO.LOG")
          << "left behind: " << left;
    }
    return completed;
  });
  return codes;
}

// The reads of a Sidekick file of `size` bytes: its records come 64 at a
// time, each read topping the chunk up once less than a record is left in
// it, until the read that finds the end.
std::size_t sidekick_reads(std::size_t size) {
  constexpr std::size_t kRecord = 31;
  constexpr std::size_t kChunk = 64 * kRecord;
  std::size_t reads = 0;
  std::size_t held = 0;  // read and not yet taken
  for (std::size_t left = size;;) {
    if (held >= kRecord) {
      held -= kRecord;
      continue;
    }
    const std::size_t got = std::min(kChunk - held, left);
    ++reads;
    if (got == 0) return reads;
    left -= got;
    held += got;
  }
}

std::vector<int> repeated(int code, std::size_t times) {
  return std::vector<int>(times, code);
}

std::size_t lines_of(const std::string& text_file) {
  return static_cast<std::size_t>(std::count(text_file.begin(), text_file.end(), '\n'));
}

// What one request asks of the file layer: the calls that can fail, counted
// from the start of the server (which touches no file before a request).
struct FileCalls {
  std::size_t reads = 0;
  std::size_t writes = 0;
  std::size_t creates = 0;
  std::size_t closes = 0;  // those whose failure ends the request
};

// The file-call faults of the loop: each of the calls counted fails in turn
// with the file layer's code.
void check_file_faults(const FaultedRequest& request, const FileCalls& calls) {
  EXPECT_EQ(counted_faults(request, "write=", ":EIO"), repeated(-68, calls.writes));
  EXPECT_EQ(counted_faults(request, "short="), repeated(-70, calls.writes));
  EXPECT_EQ(counted_faults(request, "close=", ":EIO"), repeated(-68, calls.closes));
  EXPECT_EQ(counted_faults(request, "create=", ":EACCES"), repeated(-68, calls.creates));
  EXPECT_EQ(counted_faults(request, "read=", ":EIO"), repeated(-68, calls.reads));
  // The replacement's own calls: the hard link of the backup (without it the
  // old file is renamed to the backup), the backup's rename (then the same),
  // the new file's rename (the request fails, the old file stays).
  EXPECT_EQ(counted_faults(request, "link=", ":EPERM", 1), std::vector<int>{});
  EXPECT_EQ(counted_faults(request, "rename=", ":EIO", 3), std::vector<int>{-68});
  EXPECT_EQ(counted_faults(request, "rename=", ":EXDEV", 3), std::vector<int>{-68});
}

// 55 entries in three days (keep-alives from the 51st on); for Sidekick with
// an entry outside its hours and a text too long, whose warnings open the log
// in the middle of the writing.
FaultedRequest transmit_request(std::uint8_t kind) {
  Random r(20 + kind);
  std::vector<Entry> diary = random_diary(r, kind, 55, Shape{3});
  if (kind == kSidekick) {
    diary.insert(diary.begin() + 20, Entry{88, 2, 1, 21, 0, 0, "Too late"});
    diary[40].alarm = 0;
    diary[40].text = "An appointment with a text too long";
  }
  FaultedRequest request;
  WarningsLog old_log;
  request.name = kind == kText ? "DIARY.TXT" : "APPOINT.SK";
  request.old_file = pc_file_of(kind, random_diary(r, kind, 5), old_log).bytes;
  request.new_file = pc_file_of(kind, diary, request.log).bytes;
  request.written_entries = diary.size();
  const Bytes block = make_block(diary);
  request.request =
      HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, request.name);
  request.handheld_block = block;
  request.status = status_for("TRANSMIT OK", request.log.warnings);
  return request;
}

TEST(CountedFaults, TransmitLeavesTheOldFileOrTheWholeNewOne) {
  for (const std::uint8_t kind : {kText, kSidekick}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const FaultedRequest request = transmit_request(kind);
    FileCalls calls;
    if (kind == kText) {
      calls.writes = lines_of(request.new_file);
      calls.creates = 1;
    } else {
      ASSERT_EQ(request.log.warnings, 2);
      calls.writes = request.new_file.size() / 31 + 2 * 2;  // records, two log lines a warning
      calls.creates = 2;                                    // the PC file, then the log
    }
    calls.closes = 1;  // the log is closed after the status: its failure ends nothing
    check_file_faults(request, calls);
  }
}

// A PC file of 36 entries and a handheld block of 32 in two days; the texts of
// some pairs are joined and cut, so the log opens during the merge (and, for
// Sidekick, long merged texts are cut again when written).
FaultedRequest merge_request(std::uint8_t kind, std::uint8_t destination) {
  Random r(30 + kind);
  const std::vector<Entry> pc = random_diary(r, kind, 36, Shape{2});
  const std::vector<Entry> handheld = handheld_diary(r, kind, pc, 32, Shape{2});
  FaultedRequest request;
  const std::vector<Entry> merged = merge_model(pc, handheld, request.log);
  request.written_entries = merged.size();
  WarningsLog old_log;
  request.name = kind == kText ? "DIARY.TXT" : "APPOINT.SK";
  request.old_file = pc_file_of(kind, pc, old_log).bytes;
  request.new_file =
      kind == kText ? diary_file(merged, true).bytes : sidekick_file(merged, request.log).bytes;
  const Bytes block = make_block(handheld);
  request.request = HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kind,
                                                destination, request.name);
  request.handheld_block = block;
  request.status = status_for("MERGE OK", request.log.warnings);
  return request;
}

TEST(CountedFaults, MergeToThePcLeavesTheOldFileOrTheWholeNewOne) {
  for (const auto& [kind, destination] : {std::pair{kText, kToBoth}, {kSidekick, kToPc}}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const FaultedRequest request = merge_request(kind, destination);
    ASSERT_GT(request.log.warnings, 0);
    ASSERT_GT(request.written_entries, 50u);
    FileCalls calls;
    const std::size_t log_writes = 2 * static_cast<std::size_t>(request.log.warnings);
    if (kind == kText) {
      calls.reads = (request.old_file.size() + 255) / 256 + 1;  // chunks, then the end
      calls.writes = lines_of(request.new_file) + log_writes;
    } else {
      calls.reads = sidekick_reads(request.old_file.size());
      calls.writes = request.new_file.size() / 31 + log_writes;
    }
    calls.creates = 2;  // the log, then the PC file
    calls.closes = 2;   // the PC file read, then written; the log's close ends nothing
    check_file_faults(request, calls);
  }
}

// Every allocation fails in turn: an entry block's with code 6, a text file's
// block as if the file could not be opened (-67) or created (-68).
TEST(CountedFaults, NoMemoryLeavesTheOldFile) {
  const struct {
    FaultedRequest request;
    std::vector<int> codes;
  } cases[] = {
      // the handheld's block, the new file's text block
      {transmit_request(kText), {6, -68}},
      // the handheld's block, the log's text block
      {transmit_request(kSidekick), {6, -68}},
      // the handheld's block, the read's text block, the PC block, the sort's
      // copy, the merged block, the log's text block, the new file's text block
      {merge_request(kText, kToBoth), {6, -67, 6, 6, 6, -68, -68}},
      {merge_request(kSidekick, kToPc), {6, 6, 6, 6, -68}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.name + ", request " + std::to_string(c.request.request[0]));
    EXPECT_EQ(counted_faults(c.request, "alloc="), c.codes);
  }
}

}  // namespace
}  // namespace kesto::testing
