/*
 * Turns a command text into a word list, and later runs that list as a child program for a PC file
 * held under a lock. Splitting leaves the % sequences in the words; run_kssync fills them in,
 * prints the command, starts the program and stays in await_program until it has ended or been
 * killed. Since filling in comes after splitting, nothing in a path can make a new word. Only a
 * failed keep-alive comes back as an error; other troubles become console lines and an ok status.
 */
#include "session/kssync.h"

#include <cstring>

#include "link/protocol.h"
#include "session/handheld_link.h"

namespace kesto {
namespace {

constexpr std::string_view kBlanks = " \t\n";
constexpr std::string_view kShellOnly = "$`|&;<>()";

// Offsets count from 0, the message from 1: offset 7 is shown as character 8.
std::string at(std::size_t offset) {
  return " (at character " + std::to_string(offset + 1) + ")";
}

// The word splitter of split_kssync, one character at a time.
class Splitter {
 public:
  Splitter(std::string_view text, const std::string& home) : text_(text), home_(home) {}

  // A step may use several characters, but it leaves i_ on the last one it used, so the loop's
  // ++i_ always lands on fresh text. The first error ends the loop. The last word has no blank
  // after it and is completed here, which can still fail on its % check.
  std::optional<std::vector<std::string>> run(std::string& error) {
    for (i_ = 0; i_ < text_.size() && error_.empty(); ++i_) step();
    if (error_.empty() && in_word_) end_word();
    if (!error_.empty()) {
      error = error_;
      return std::nullopt;
    }
    // Only the first word must hold something; a later "" is a valid empty argument.
    if (!words_.empty() && words_.front().empty()) {
      error = "the program's name is empty";
      return std::nullopt;
    }
    return words_;
  }

 private:
  void step() {
    const char c = text_[i_];
    if (kBlanks.find(c) != std::string_view::npos) {
      if (in_word_) end_word();
      return;
    }
    // Read before in_word_ changes: in a~b the ~ comes second and stays an ordinary character.
    const bool word_start = !in_word_;
    // Set before the quotes are looked at, so that "" gives an empty word although word_ receives
    // nothing.
    in_word_ = true;
    if (c == '\'') return single_quoted();
    if (c == '"') return double_quoted();
    if (c == '\\') return escaped();
    if (c == '~' && word_start) return tilde();
    if (kShellOnly.find(c) != std::string_view::npos) {
      error_ = std::string("a ") + c + " would need a shell; quote it or leave it out" + at(i_);
      return;
    }
    word_ += c;
  }

  void single_quoted() {
    const std::size_t close = text_.find('\'', i_ + 1);
    if (close == std::string_view::npos) {
      error_ = "a ' is left open" + at(i_);
      return;
    }
    // The word stays open after the closing quote, so 'it''s' joins two quoted runs into the one
    // word its.
    word_.append(text_.substr(i_ + 1, close - i_ - 1));
    i_ = close;
  }

  void double_quoted() {
    const std::size_t open = i_;
    for (++i_; i_ < text_.size() && text_[i_] != '"'; ++i_) {
      const char c = text_[i_];
      // A backslash before any other character is kept along with it: "\n" gives a backslash and
      // an n.
      if (c == '\\' && i_ + 1 < text_.size() &&
          std::string_view("\"\\$`").find(text_[i_ + 1]) != std::string_view::npos) {
        word_ += text_[++i_];
      } else if (c == '$' || c == '`') {
        error_ = std::string("a ") + c + " in \"...\" would need a shell; write \\" + c +
                 " for the character itself" + at(i_);
        return;
      } else {
        word_ += c;
      }
    }
    // At a closing quote i_ is still inside the text, so reaching the size means none was found.
    // The message points at the opening quote.
    if (i_ == text_.size()) error_ = "a \" is left open" + at(open);
  }

  void escaped() {
    if (i_ + 1 == text_.size()) {
      error_ = "a \\ ends it" + at(i_);
      return;
    }
    word_ += text_[++i_];
  }

  void tilde() {
    const bool alone = i_ + 1 == text_.size() || text_[i_ + 1] == '/' ||
                       kBlanks.find(text_[i_ + 1]) != std::string_view::npos;
    if (!alone) {
      error_ = "~user is not expanded; write the directory" + at(i_);
      return;
    }
    // HOME is checked only when a ~ needs it, so a command without one works with any HOME.
    if (home_.empty() || home_.front() != '/') {
      error_ = "a ~ stands for HOME, and HOME is no absolute directory" + at(i_);
      return;
    }
    // Only the ~ is used up; a / after it is added by the next step, giving /home/u and then /cal
    // for ~/cal.
    word_ += home_;
  }

  // A word is complete: its % sequences must be ours.
  void end_word() {
    // Going on by 2 skips the whole pair, so the second % of %%f is not taken for the start of %f.
    for (std::size_t p = word_.find('%'); p != std::string::npos; p = word_.find('%', p + 2)) {
      // The zero stands for a % that ends the word, as in 100%, and is refused like a wrong
      // letter.
      const char next = p + 1 < word_.size() ? word_[p + 1] : '\0';
      if (next != 'f' && next != 'k' && next != '%') {
        error_ = "the word \"" + word_ + "\" holds a % other than %f, %k and %% (write %% for %)";
        return;
      }
    }
    words_.push_back(std::move(word_));
    // A moved-from string has no guaranteed content, so it is cleared before the next word.
    word_.clear();
    in_word_ = false;
  }

  // Both the text and home_ belong to the caller and must outlive the splitter; split_kssync uses
  // it only as a temporary.
  std::string_view text_;
  const std::string& home_;
  std::size_t i_ = 0;
  std::vector<std::string> words_;
  std::string word_;
  bool in_word_ = false;
  std::string error_;
};

// A word as the console shows the command: quoted as a shell would need it,
// so that the line shows where each argument begins and ends.
std::string shown_word(const std::string& word) {
  // An empty word needs quotes too, or it would vanish from the line.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./=:,+@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // A ' cannot stand inside single quotes: they are closed, an escaped ' is added and they are
  // opened again, so it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string shown_command(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) line += (line.empty() ? "" : " ") + shown_word(word);
  return line;
}

void say(Session& session, const std::string& text) {
  session.platform.write_host_line("kesto: KSSYNC: " + text);
}

// A signal is told in preference to a status; an end with both at zero prints nothing.
void tell_end(Session& session, const ProgramEnd& end, const std::string& program) {
  if (end.signal != 0) {
    say(session, program + " was ended by signal " + std::to_string(end.signal) + " (" +
                     strsignal(end.signal) + ")");
  } else if (end.status != 0) {
    say(session, program + " ended with status " + std::to_string(end.status));
  }
}

// After the link has failed nobody waits for the sync: it is asked to end,
// and killed if it has not within the grace.
void stop_without_link(Session& session, int program) {
  Platform& platform = session.platform;
  platform.end_program(program);
  const std::int64_t start = platform.clock_ms();
  while (platform.clock_ms() - start < kSyncStopGraceMs) {
    if (platform.wait_program(program, kSyncKeepAliveMs).ended) return;
  }
  (void)platform.kill_program(program);
}

// The wait, a keep-alive after each second of it, within the bounds of
// link/protocol.h (counted as well as timed, so that the handheld never
// sees more keep-alives than it allows for).
Status await_program(Session& session, int program, const std::string& name) {
  Platform& platform = session.platform;
  const std::int64_t start = platform.clock_ms();
  bool asked_to_end = false;
  for (int keep_alives = 0;; ++keep_alives) {
    // The program's end is looked for first in each round, so one that ends within the first wait
    // causes no keep-alive.
    const ProgramEnd end = platform.wait_program(program, kSyncKeepAliveMs);
    if (end.ended) {
      tell_end(session, end, name);
      return Status{};
    }
    const std::int64_t ran = platform.clock_ms() - start;
    if (ran >= kSyncPatienceMs && !asked_to_end) {
      say(session, name + " still runs after " + std::to_string(kSyncPatienceMs / 1000) +
                       " s: it is asked to end");
      platform.end_program(program);
      asked_to_end = true;
    }
    // keep_alives counts the exchanges already done and is tested before the next, so at most
    // kSyncKeepAlives are sent. The kill still returns ok.
    if (ran >= kSyncPatienceMs + kSyncStopGraceMs || keep_alives == kSyncKeepAlives) {
      tell_end(session, platform.kill_program(program), name);
      return Status{};
    }
    // This also waits for the handheld's answer, so a round can last longer than the program wait
    // alone.
    if (Status s = keep_alive(session); !s.ok()) {
      stop_without_link(session, program);
      return s;
    }
  }
}

}  // namespace

std::optional<std::vector<std::string>> split_kssync(std::string_view text, const std::string& home,
                                                     std::string& error) {
  return Splitter(text, home).run(error);
}

std::vector<std::string> kssync_arguments(const std::vector<std::string>& words,
                                          const std::string& pc_file, std::uint8_t kind) {
  std::vector<std::string> argv;
  for (const std::string& word : words) {
    std::string arg;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // A % at the very end is copied as it is; words that passed end_word hold none.
      if (word[i] != '%' || i + 1 == word.size()) {
        arg += word[i];
        continue;
      }
      const char next = word[++i];
      if (next == 'f') {
        // The path goes into arg, not into the word being scanned, so a %f inside a file name
        // stays as it is.
        arg += pc_file;
      } else if (next == 'k') {
        arg += kind == FILE_KIND_TEXT ? "text" : "sidekick";
      } else {
        arg += next;  // %%
      }
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

Status run_kssync(Session& session, int lock, std::uint8_t kind) {
  if (session.sync_command.empty()) return Status{};
  const std::string path = session.platform.locked_path(lock);
  if (path.empty()) {
    say(session, "the PC file's directory is gone; nothing is synced");
    return Status{};
  }
  // One argument comes from each word and sync_command is not empty here, so argv.front() below is
  // valid.
  const std::vector<std::string> argv = kssync_arguments(session.sync_command, path, kind);
  say(session, shown_command(argv));
  // The program writes to the console's descriptors itself: what the
  // server holds back goes first.
  session.platform.flush_console();
  const ProgramStart started = session.platform.start_program(argv, lock);
  if (!started.ok()) {
    say(session, argv.front() + " cannot be started: " + std::strerror(started.error) +
                     "; the PC file is not synced");
    return Status{};
  }
  return await_program(session, started.program, argv.front());
}

}  // namespace kesto
