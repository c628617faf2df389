// What the fuzz targets of the converters, the merge, the requests and the
// server share: the way a broken property ends the run, a platform that
// keeps its files in memory, a link that plays a handheld's packets from a
// script, a reporter that counts, the rules of the entry shared with the
// tests, and the entry domain that the diary's own records keep to.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "entry/reporter.h"
#include "link/link.h"
#include "platform/platform.h"
#include "tests/support/entry_rules.h"

namespace kesto::fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s: %s\n", what, detail.c_str());
  std::abort();
}

inline std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
    s += ' ';
  }
  return s;
}
inline std::string hex(const std::string& bytes) {
  return hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Reads the fuzzer's input from the front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  std::string bytes(std::size_t n) {
    n = std::min(n, left());
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  std::string rest() { return bytes(left()); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Counts the reports of the converters and the merge.
class CountingReporter final : public Reporter {
 public:
  Status report_warning(int message, std::span<const std::uint8_t>) override {
    ++warnings;
    last_warning = message;
    return Status{};
  }
  Status report_error(int message, std::span<const std::uint8_t>) override {
    ++errors;
    last_error = message;
    return Status{};
  }
  Status report_cut_join(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    ++warnings;
    ++cut_joins;
    return Status{};
  }
  int warnings = 0;
  int cut_joins = 0;
  int errors = 0;
  int last_warning = 0;
  int last_error = 0;
};

// A platform whose files are strings in memory. A replacement is written
// aside and takes the file's place only at a successful close; a discard
// drops it. Console output is dropped. Names are taken as they are.
class MemoryPlatform final : public Platform {
 public:
  std::map<std::string, std::string> files;
  // Handles whose replacement or in-place file is still open.
  int open_count() const { return static_cast<int>(open_.size()); }
  CountrySettings country{};

  std::optional<std::string> get_env(const char*) override { return std::nullopt; }
  CountrySettings read_country() override { return country; }
  bool install_critical_error_handler() override { return true; }
  bool load_text_unit(int) override { return true; }
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
  void write_host_line(std::string_view) override {}
  OpenResult open_file(const char* dos_name, FileAccess) override {
    const auto found = files.find(dos_name);
    if (found == files.end()) return OpenResult{-1, 2};
    return OpenResult{add(Open{dos_name, found->second, 0, false, false}), 0};
  }
  OpenResult create_file(const char* dos_name, CreateKind kind) override {
    if (dos_name[0] == '\0') return OpenResult{-1, 3};
    if (kind == CreateKind::in_place) files[dos_name].clear();
    return OpenResult{add(Open{dos_name, "", 0, true, kind == CreateKind::replace}), 0};
  }
  IoResult read_file(int handle, void* buffer, std::size_t count) override {
    Open* f = find(handle);
    if (f == nullptr || f->writing) return IoResult{0, 6, false};
    const std::size_t n = std::min(count, f->data.size() - f->position);
    std::memcpy(buffer, f->data.data() + f->position, n);
    f->position += n;
    return IoResult{n, 0, false};
  }
  IoResult write_file(int handle, const void* data, std::size_t count) override {
    Open* f = find(handle);
    if (f == nullptr || !f->writing) return IoResult{0, 6, false};
    f->data.append(static_cast<const char*>(data), count);
    if (!f->replace) files[f->name] = f->data;
    return IoResult{count, 0, false};
  }
  // Writes reach the strings at once: there is nothing to hold back.
  void use_buffer(int) override {}
  IoResult flush_file(int handle) override {
    if (find(handle) == nullptr) return IoResult{0, 6, false};
    return IoResult{};
  }
  DosResult close_file(int handle) override {
    Open* f = find(handle);
    if (f == nullptr) return DosResult{6};
    if (f->replace) files[f->name] = f->data;
    open_.erase(handle);
    return DosResult{};
  }
  void discard_file(int handle) override { open_.erase(handle); }
  // One program on files of its own: every lock is free.
  LockAttempt lock_file(const char*, int) override { return LockAttempt{LockResult::locked, 0, 0}; }
  void unlock_file(int) override {}
  std::string locked_path(int) override { return ""; }
  std::int64_t clock_ms() override { return 0; }
  // No program runs here (no KSSYNC).
  ProgramStart start_program(const std::vector<std::string>&, int) override {
    return ProgramStart{-1, ENOSYS};
  }
  ProgramEnd wait_program(int, int) override { return ProgramEnd{true, -1, 0}; }
  void end_program(int) override {}
  ProgramEnd kill_program(int) override { return ProgramEnd{true, -1, 0}; }
  void* allocate(std::size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void* reallocate(void* area, std::size_t size) override {
    return std::realloc(area, size == 0 ? 1 : size);
  }
  void release(void* area) override { std::free(area); }

 private:
  struct Open {
    std::string name;
    std::string data;
    std::size_t position;
    bool writing;
    bool replace;
  };
  int add(Open f) {
    const int handle = next_handle_++;
    open_.emplace(handle, std::move(f));
    return handle;
  }
  Open* find(int handle) {
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : &found->second;
  }
  std::map<int, Open> open_;
  int next_handle_ = 5;
};

// A handheld that sends the packets of its script, one per receive, and
// then, when the script is out, either empty packets (a handheld that says
// "ready" to everything, for at most `patience` more receives) or the end
// of the link. Every packet the server sends is kept and checked against
// the longest packet a frame may carry.
class ScriptedLink final : public Link {
 public:
  std::deque<std::string> script;
  int patience = 0;  // empty packets after the script, then LINK_ENDED
  std::vector<std::string> sent;
  std::vector<std::int16_t> aborts;
  int receives = 0;

  int send(const std::uint8_t* data, std::size_t length) override {
    if (length > kMaxPacket) {
      fail("a packet over 260 bytes was sent", std::to_string(length) + " bytes");
    }
    sent.emplace_back(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  int receive(std::uint8_t* buffer, std::size_t maximum) override {
    ++receives;
    std::string packet;
    if (!script.empty()) {
      packet = std::move(script.front());
      script.pop_front();
    } else if (patience > 0) {
      --patience;
    } else {
      return LINK_ENDED;
    }
    const std::size_t n = std::min(packet.size(), maximum);
    if (n > 0) std::memcpy(buffer, packet.data(), n);
    return static_cast<int>(n);
  }
  void abort(std::int16_t code) override { aborts.push_back(code); }
};

// One entry as a value, and the rules of the entry stated apart from the
// code (tests/support/entry_rules.h): the calendar, the key order, the
// alarm marks and the merge.
using testing::earlier;
using testing::ends_like_alarm_mark;
using testing::Entry;
using testing::last_mark_at;
using testing::mark_minutes;
using testing::same_key;
using testing::without_trailing_marks;

inline int days_in_month(int year, int month) {
  return testing::month_days(year, month);
}

inline std::string show(const Entry& e) {
  return std::to_string(e.year) + "-" + std::to_string(e.month) + "-" + std::to_string(e.day) +
         " " + std::to_string(e.hour) + ":" + std::to_string(e.minute) + " a" +
         std::to_string(e.alarm) + " [" + hex(e.text) + "]";
}

inline std::string show(const std::vector<Entry>& entries) {
  std::string s;
  for (const Entry& e : entries) s += show(e) + "\n";
  return s;
}

inline void append_record(std::string& block, const Entry& e) {
  block += static_cast<char>(e.text.size());
  for (std::uint8_t b : {e.year, e.month, e.day, e.hour, e.minute, e.alarm}) {
    block += static_cast<char>(b);
  }
  block += e.text;
}

inline std::string make_block(const std::vector<Entry>& entries) {
  std::string block;
  for (const Entry& e : entries) append_record(block, e);
  block += '\0';
  return block;
}

inline Entry entry_at(const std::uint8_t* e) {
  return Entry{e[ENTRY_YEAR],
               e[ENTRY_MONTH],
               e[ENTRY_DAY],
               e[ENTRY_HOUR],
               e[ENTRY_MINUTE],
               e[ENTRY_ALARM],
               std::string(reinterpret_cast<const char*>(e + ENTRY_TEXT), e[ENTRY_TEXT_LENGTH])};
}

// The records of a block as the server walks it: up to the end marker or the
// first record that does not fit in size.
inline std::vector<Entry> walk(const std::string& block, std::size_t size) {
  std::vector<Entry> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  for (BlockWalker w(bytes, std::min(size, block.size())); !w.at_end(); w.next()) {
    out.push_back(entry_at(w.entry()));
  }
  return out;
}

// An entry from the input, moved into the domain that both PC file kinds
// carry unchanged: a real date of 1900..1999, minutes 0 or 30, an alarm of
// 0..60 (none, at the time, 1..59 minutes early), a text of 1..max_text
// bytes that, without an alarm, does not end in what reads as a mark. With
// sidekick, the hour lies in Sidekick's 8:00..20:30 and the text leaves room
// for the mark in its 26 bytes.
inline Entry domain_entry(Input& in, std::size_t max_text, bool sidekick) {
  Entry e;
  e.year = static_cast<std::uint8_t>(in.byte() % 100);
  e.month = static_cast<std::uint8_t>(in.byte() % 12);
  e.day = static_cast<std::uint8_t>(in.byte() % days_in_month(e.year, e.month));
  const std::uint8_t time = in.byte();
  e.hour = static_cast<std::uint8_t>(sidekick ? 8 + (time >> 1) % 13 : (time >> 1) % 24);
  e.minute = static_cast<std::uint8_t>(time & 1 ? 30 : 0);
  const std::uint8_t alarm = in.byte();
  e.alarm = static_cast<std::uint8_t>(alarm < 128 ? 0 : alarm % 61);
  std::size_t room = max_text;
  if (sidekick) room = 26 - (e.alarm == 0 ? 0 : e.alarm == 1 ? 3 : 5);
  const std::size_t length = 1 + in.byte() % room;
  e.text = in.bytes(length);
  if (e.text.empty()) e.text = "x";
  if (e.alarm == 0 && ends_like_alarm_mark(e.text)) e.text.back() = 'x';
  return e;
}

// An entry with whatever bytes the input holds.
inline Entry raw_entry(Input& in) {
  Entry e;
  e.year = in.byte();
  e.month = in.byte();
  e.day = in.byte();
  e.hour = in.byte();
  e.minute = in.byte();
  e.alarm = in.byte();
  const std::size_t length = in.byte();
  e.text = in.bytes(length == 0 ? 1 : length);
  if (e.text.empty()) e.text = "x";
  return e;
}

}  // namespace kesto::fuzz
