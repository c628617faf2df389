// Arbitrary handheld blocks and announced sizes into TRANSMIT and MERGE (to
// the PC, to the handheld, to both), for both PC file kinds, on a platform
// whose files are in memory, first as they come, then with one platform
// call failing (the Nth create, write, close or read, a short write, an
// allocation; once or from then on):
//  - the PC file is afterwards byte for byte the old one or the complete
//    new one of the run without a fault, and no file is left open;
//  - a run that completes despite the fault sends and writes what the run
//    without a fault did;
//  - blocks of entries that both file kinds carry (real dates, minutes 0 or
//    30, alarms of at most 60 minutes, texts that do not end in a mark of
//    their own), announced with their own size, complete; the PC file then
//    reads back, with its own reader, to the entries written: the block up
//    to its size (TRANSMIT) or the merge of the old file's entries with the
//    block by the rules of tests/support/entry_rules.h (MERGE), changed
//    only as the file kinds document (a line end, CR or Ctrl-Z written as a
//    space with warning 4, a tab read as a space; Sidekick's hours and 26
//    bytes of text and mark), with no report; the merged block the handheld
//    gets is that merge.
//
// Input: flags (bit 0 Sidekick, bits 1-2 the request, bit 3 raw entries,
// bits 4-7 the fault), the fault's N, the size's change (a signed byte),
// the date order, the piece length, the number of the old file's entries,
// then the entries (see domain_entry and raw_entry in fuzz_house.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry/block.h"
#include "formats/sidekick/appointment_file.h"
#include "formats/text/text_diary_file.h"
#include "fuzz/fuzz_house.h"
#include "requests/transfer_requests.h"
#include "server/server_main_internal.h"
#include "session/session.h"
#include "tests/support/fault_platform.h"

namespace {

using namespace kesto;
using kesto::fuzz::Entry;
using kesto::fuzz::fail;
using kesto::fuzz::hex;

enum Request { transmit, merge_to_pc, merge_to_handheld, merge_to_both };

struct Run {
  Status status;
  std::map<std::string, std::string> files;
  std::vector<std::string> sent;
  int warnings = 0;
  int open_files = 0;
};

struct Case {
  bool sidekick = false;
  Request request = transmit;
  std::string name;
  CountrySettings country;
  std::uint16_t size = 0;
  std::deque<std::string> pieces;
  std::map<std::string, std::string> files;  // before the request
};

void start_session(Session& session, const CountrySettings& country) {
  session.texts.language = 0;
  if (!use_text_set(session.texts).ok() || !load_error_texts(session.texts).ok()) {
    fail("the texts cannot be loaded", "");
  }
  session.country = country;
}

Status run_request(Session& session, const Case& c) {
  const std::uint8_t kind = c.sidekick ? FILE_KIND_SIDEKICK : FILE_KIND_TEXT;
  switch (c.request) {
    case transmit:
      return handle_transmit(session, c.size, kind, c.name.c_str());
    case merge_to_pc:
      return handle_merge(session, c.size, kind, MERGE_TO_PC, c.name.c_str());
    case merge_to_handheld:
      return handle_merge(session, c.size, kind, MERGE_TO_HANDHELD, c.name.c_str());
    case merge_to_both:
      return handle_merge(session, c.size, kind, MERGE_TO_BOTH, c.name.c_str());
  }
  return Status{};
}

// The request on platform (which holds the case's files), then the end of
// the server as the request loop makes it.
Run run(const Case& c, Platform& platform, fuzz::MemoryPlatform& memory) {
  fuzz::ScriptedLink link;
  link.script = c.pieces;
  link.patience = 1200;
  Run r;
  {
    Session session(platform, link);
    start_session(session, c.country);
    r.status = run_request(session, c);
    r.warnings = session.log.warning_count();
    end_server(session, r.status);
  }
  r.files = memory.files;
  r.sent = link.sent;
  r.open_files = memory.open_count();
  return r;
}

// The PC file's entries as its own reader gives them, in file order; the
// reports in reporter.
std::vector<Entry> read_back(const Case& c, const std::string& bytes,
                             fuzz::CountingReporter& reporter) {
  fuzz::MemoryPlatform memory;
  memory.files[c.name] = bytes;
  fuzz::ScriptedLink link;
  Session session(memory, link);
  start_session(session, c.country);
  std::unique_ptr<EntryFile> file;
  if (c.sidekick) {
    auto f = std::make_unique<AppointmentFile>(session.files, reporter);
    if (!f->open(c.name.c_str(), OPEN_READ).ok()) fail("the written file cannot be opened", "");
    file = std::move(f);
  } else {
    auto f = std::make_unique<TextDiaryFile>(session.files, reporter, session.texts, c.country);
    if (!f->open(c.name.c_str(), OPEN_READ).ok()) fail("the written file cannot be opened", "");
    file = std::move(f);
  }
  Block block(memory);
  BlockBuilder builder(block, [] { return Status{}; });
  if (!builder.start().ok()) fail("no memory for the read-back", "");
  for (bool at_end = false; !at_end;) {
    const Status s = file->append_next_entry(builder, at_end);
    if (!s.ok()) fail("the written file cannot be read back", hex(bytes));
  }
  builder.finish();
  return fuzz::walk(std::string(reinterpret_cast<const char*>(block.data()), block.size()),
                    block.size());
}

// What the file kind makes of an entry written and read back; false when
// the writer leaves it out.
bool as_stored(const Case& c, Entry& e) {
  if (!c.sidekick) {
    for (char& ch : e.text) {
      if (ch == '\n' || ch == '\r' || ch == '\x1a' || ch == '\t') ch = ' ';
    }
    return true;
  }
  if (e.hour < 8 || e.hour > 20) return false;
  const std::size_t mark = testing::mark_length(e.alarm);
  std::size_t kept = std::min<std::size_t>(e.text.size(), 26);
  if (kept < e.text.size() && e.alarm == 0) {
    kept = fuzz::without_trailing_marks(e.text.substr(0, kept)).size();
  }
  e.text = e.text.substr(0, std::min(kept, 26 - mark));
  if (e.text.empty()) e.text = " ";
  return true;
}

std::vector<Entry> stored(const Case& c, std::vector<Entry> entries) {
  std::vector<Entry> out;
  for (Entry& e : entries) {
    if (as_stored(c, e)) out.push_back(e);
  }
  return out;
}

// The block the handheld got: the packets after the size packet, up to its size.
bool block_sent(const std::vector<std::string>& sent, std::string& block) {
  std::size_t i = 0;
  while (i < sent.size() && (sent[i].empty() || sent[i] == "\xff\xff")) ++i;
  if (i == sent.size() || sent[i].size() != 2) return false;
  const std::size_t size =
      static_cast<std::uint8_t>(sent[i][0]) << 8 | static_cast<std::uint8_t>(sent[i][1]);
  for (++i; i < sent.size() && block.size() < size; ++i) {
    if (!sent[i].empty() && sent[i] != "\xff\xff") block += sent[i];
  }
  return block.size() == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const int nth = 1 + in.byte() % 24;
  const auto size_change = static_cast<std::int8_t>(in.byte());
  Case c;
  c.sidekick = (flags & 1) != 0;
  c.request = static_cast<Request>((flags >> 1) & 3);
  const bool raw = (flags & 8) != 0;
  const int fault = flags >> 4;
  c.name = c.sidekick ? "DIARY.DAT" : "DIARY.TXT";
  c.country.date_order = static_cast<std::uint8_t>(in.byte() % 3);
  c.country.date_separator = c.country.date_order == 2 ? '.' : '-';
  const std::size_t piece = 1 + in.byte() % kPieceSize;
  const int old_count = in.byte() % 16;

  // The old PC file: entries of the domain, written by a TRANSMIT.
  std::vector<Entry> old_entries;
  for (int i = 0; i < old_count && !in.empty(); ++i) {
    old_entries.push_back(fuzz::domain_entry(in, kMaxEntryText, c.sidekick));
  }
  std::vector<Entry> handheld;
  while (!in.empty() && handheld.size() < 200) {
    handheld.push_back(raw ? fuzz::raw_entry(in)
                           : fuzz::domain_entry(in, kMaxEntryText, c.sidekick));
  }
  const std::string block = fuzz::make_block(handheld);
  const long announced = static_cast<long>(block.size()) + (raw ? size_change : 0);
  if (announced < 0 || announced > 65535) return 0;
  c.size = static_cast<std::uint16_t>(announced);
  for (std::size_t at = 0; at < block.size(); at += piece)
    c.pieces.push_back(block.substr(at, piece));

  {
    fuzz::MemoryPlatform memory;
    Case setup = c;
    setup.request = transmit;
    const std::string old_block = fuzz::make_block(old_entries);
    setup.size = static_cast<std::uint16_t>(old_block.size());
    setup.pieces.clear();
    for (std::size_t at = 0; at < old_block.size(); at += kPieceSize) {
      setup.pieces.push_back(old_block.substr(at, kPieceSize));
    }
    const Run made = run(setup, memory, memory);
    if (!made.status.ok()) fail("the old file cannot be written", fuzz::show(old_entries));
    c.files = made.files;
  }
  const std::string old_file = c.files.at(c.name);

  fuzz::MemoryPlatform plain;
  plain.files = c.files;
  const Run reference = run(c, plain, plain);
  const bool writes_pc = c.request != merge_to_handheld;
  const std::string& new_file = reference.files.at(c.name);
  if (reference.open_files != 0) fail("a file is left open", std::to_string(reference.open_files));
  if (!reference.status.ok() && new_file != old_file &&
      !(writes_pc && c.request == merge_to_both)) {
    fail("a failed request changed the PC file", hex(new_file));
  }
  if (!writes_pc && new_file != old_file) fail("a MERGE to the handheld changed the PC file", "");

  if (!raw) {
    if (!reference.status.ok()) {
      fail("a request of a whole block of good entries failed",
           std::to_string(static_cast<int>(reference.status.family())) + " " +
               std::to_string(reference.status.code()));
    }
    std::vector<Entry> sent_entries = fuzz::walk(block, c.size);
    std::vector<Entry> expected;
    if (c.request == transmit) {
      expected = stored(c, sent_entries);
      int warned = 0;
      for (const Entry& e : sent_entries) {
        const std::size_t mark = testing::mark_length(e.alarm);
        const bool altered =
            c.sidekick ? e.hour < 8 || e.hour > 20 || e.text.size() + mark > 26
                       : e.text.find_first_of(std::string("\n\r\x1a", 3)) != std::string::npos;
        if (altered) ++warned;
      }
      if (reference.warnings != std::min(warned, 99)) {
        fail("the warnings of a TRANSMIT are not one per altered entry",
             std::to_string(reference.warnings) + " of " + std::to_string(warned));
      }
    } else {
      // The old file read back, in the sort's order (stable), merged.
      std::vector<Entry> pc = stored(c, old_entries);
      std::stable_sort(pc.begin(), pc.end(), fuzz::earlier);
      // The merge of the rules (tests/support/entry_rules.h).
      const std::vector<Entry> merged = testing::merge(pc, sent_entries).merged;
      expected = stored(c, merged);
      if (c.request != merge_to_pc) {
        std::string got;
        if (!block_sent(reference.sent, got) || got != fuzz::make_block(merged)) {
          fail("the merged block sent is not the merge",
               "got\n" + fuzz::show(fuzz::walk(got, got.size())) + "want\n" + fuzz::show(merged));
        }
      }
    }
    if (writes_pc) {
      fuzz::CountingReporter reporter;
      const std::vector<Entry> back = read_back(c, new_file, reporter);
      if (back != expected || reporter.errors != 0 || reporter.warnings != 0) {
        fail("the PC file does not read back to the entries written",
             "read\n" + fuzz::show(back) + "want\n" + fuzz::show(expected) + "errors " +
                 std::to_string(reporter.errors) + " warnings " +
                 std::to_string(reporter.warnings));
      }
    }
  }

  if (fault == 0) return 0;
  fuzz::MemoryPlatform memory;
  memory.files = c.files;
  FaultPlatform faulty(memory);
  const Persistence persistence = fault >= 8 ? Persistence::from_then_on : Persistence::once;
  switch (fault & 7) {
    case 1:
      faulty.fail_file_call(FileCall::create, nth, 28, persistence);  // ENOSPC
      break;
    case 2:
      faulty.fail_file_call(FileCall::write, nth, 5, persistence);  // EIO
      break;
    case 3:
      faulty.fail_file_call(FileCall::close, nth, 5, persistence);
      break;
    case 4:
      faulty.short_write(nth, persistence);
      break;
    case 5:
      faulty.fail_allocation(nth, persistence);
      break;
    case 6:
      faulty.fail_file_call(FileCall::read, nth, 5, persistence);
      break;
    default:
      faulty.fail_file_call(FileCall::open, nth, 2, persistence);
      break;
  }
  const Run broken = run(c, faulty, memory);
  const std::string& file = broken.files.at(c.name);
  if (file != old_file && file != new_file) {
    fail("after a fault the PC file is neither the old one nor the new one", hex(file));
  }
  if (broken.open_files != 0) fail("a file is left open after a fault", "");
  if (broken.status.ok() && (file != new_file || broken.sent != reference.sent)) {
    fail("a request that completed despite a fault did other than the one without", "");
  }
  return 0;
}
