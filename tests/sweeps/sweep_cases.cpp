#include "tests/sweeps/sweep_cases.h"

#include <gtest/gtest.h>

#include <random>

#include "link/protocol.h"
#include "tests/support/entries.h"

namespace kesto::testing {
namespace {

constexpr std::uint8_t kText = FILE_KIND_TEXT;
constexpr std::uint8_t kSidekick = 1;

std::vector<Entry> diary(unsigned seed, int count, int days, std::size_t longest_text) {
  std::mt19937 rng(seed);
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(random_record(rng, days, longest_text));
  return entries;
}

// The PC file that TRANSMIT writes of these entries, by the server itself.
std::string pc_file(std::uint8_t kind, const std::string& name, const std::vector<Entry>& entries) {
  const Bytes block = make_block(entries);
  HandheldScript script;
  script.packets = request_with_block(
      HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, name), block);
  script.answers = kAnswers;
  const ServerEnd end = run_scripted_server({}, script);
  EXPECT_EQ(end.exit_status, 0);
  const auto file = end.files.find(name);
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
  return kind == kText ? "text" : "Sidekick";
}

// 55 entries (keep-alives from the 51st on) over an old file of 8; for
// Sidekick two of them warn (outside its hours, a text too long), so the log
// opens in the middle of the writing.
SweepCase transmit_case(std::uint8_t kind) {
  std::vector<Entry> entries = diary(20 + kind, 55, 3, 20);
  if (kind == kSidekick) {
    entries.insert(entries.begin() + 20, Entry{88, 2, 1, 21, 0, 0, "Too late"});
    entries[40].alarm = 0;
    entries[40].text = "An appointment with a text too long";
  }
  const std::string name = name_of(kind);
  const Bytes block = make_block(entries);
  SweepCase c;
  c.what = "TRANSMIT " + kind_name(kind);
  c.files[name] = pc_file(kind, name, diary(40 + kind, 8, 2, 20));
  c.packets = request_with_block(
      HandheldPeer::transmit_request(static_cast<std::uint16_t>(block.size()), kind, name), block);
  c.target = name;
  return c;
}

// A PC file of 36 entries and a handheld block of 30 in two days: pairs at
// the same time are joined, some cut with a warning.
SweepCase merge_case(std::uint8_t kind, std::uint8_t destination) {
  const std::string name = name_of(kind);
  const std::vector<Entry> handheld = diary(60 + kind, 30, 2, 40);
  const Bytes block = make_block(handheld);
  SweepCase c;
  c.what = "MERGE " + kind_name(kind) + " to " + (destination == MERGE_TO_PC ? "PC" : "both");
  c.files[name] = pc_file(kind, name, diary(50 + kind, 36, 2, 40));
  c.packets =
      request_with_block(HandheldPeer::merge_request(static_cast<std::uint16_t>(block.size()), kind,
                                                     destination, name),
                         block);
  c.target = name;
  return c;
}

SweepCase receive_case(std::uint8_t kind) {
  const std::string name = name_of(kind);
  SweepCase c;
  c.what = "RECEIVE " + kind_name(kind);
  c.files[name] = pc_file(kind, name, diary(70 + kind, 40, 4, 30));
  c.packets = {HandheldPeer::receive_request(kind, name)};
  return c;
}

const char* const kDefaults = "KESTO.TXT";
const std::string kDefaultsBefore = "DIARY7\r\nC:\\DATA\\" + std::string(150, 'P') + "\r\n";

}  // namespace

std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> cases;
  for (const std::uint8_t kind : {kText, kSidekick}) {
    cases.push_back(transmit_case(kind));
    cases.push_back(merge_case(kind, MERGE_TO_PC));
    cases.push_back(merge_case(kind, MERGE_TO_BOTH));
    cases.push_back(receive_case(kind));
  }
  SweepCase load{"LOAD DEFAULTS", {{kDefaults, kDefaultsBefore}}, {{REQ_LOAD_DEFAULTS}}, "", {}};
  load.other_answers.push_back({Bytes{}, Bytes{}});  // as if there were no KESTO.TXT
  cases.push_back(load);
  // A value of 200 bytes: its line goes to the file in two pieces.
  cases.push_back(
      {"SAVE DEFAULT NAME",
       {{kDefaults, kDefaultsBefore}},
       {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_NAME, std::string(200, 'N'))},
       kDefaults,
       {}});
  cases.push_back({"SAVE DEFAULT PATH",
                   {{kDefaults, kDefaultsBefore}},
                   {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_PATH, "D:/WORK/N.TXT")},
                   kDefaults,
                   {}});
  cases.push_back({"SAVE DEFAULT NAME, no KESTO.TXT",
                   {},
                   {HandheldPeer::save_default_request(REQ_SAVE_DEFAULT_NAME, "FIRST")},
                   kDefaults,
                   {}});
  for (const std::uint8_t kind : {kText, kSidekick}) {
    const std::string name = name_of(kind);
    SweepCase check;
    check.what = "CHECK FILE " + kind_name(kind);
    check.files[name] = pc_file(kind, name, diary(80 + kind, 3, 1, 10));
    check.packets = {HandheldPeer::check_file_request(kind, name)};
    cases.push_back(check);
  }
  return cases;
}

}  // namespace kesto::testing
