// The server's vocabulary: three text sets (English, French, German), three
// error text sets, the resident English DOS error list and the overlay
// failure texts, all in code page 437, with their loading and the console
// messages of failed file operations.
//
// Text units, numbered from 1: 1..3 the text sets, 4..6 the error text sets,
// unit = language + 1 + 3 * kind. A text set is the 223-byte menu block, one
// zero byte and the 25 zero-terminated messages. An error text set is seven
// zero-terminated console texts and, in the French and German sets, the 89
// zero-terminated entries of their DOS error list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "link/status.h"

namespace kesto {

class Platform;

inline constexpr int kMessageCount = 25;
inline constexpr int kErrorTextCount = 8;
inline constexpr int kDosErrorCount = 89;  // codes 0..88; entry 0 stands for any other
inline constexpr int kTextSetKind = 0;
inline constexpr int kErrorTextKind = 1;

// Message numbers of the text sets.
enum Message : int {
  MSG_ERROR_PREFIX = 0,
  MSG_WARNING_PREFIX = 1,
  MSG_INVALID_DATE = 2,
  MSG_INVALID_TIME = 3,
  MSG_BAD_ENTRY_FORMAT = 4,
  MSG_ALARM_TOO_EARLY = 5,
  MSG_TEXT_TRUNCATED = 6,
  MSG_NO_DATE = 7,
  MSG_INVALID_LANGUAGE = 8,
  MSG_OUTSIDE_SIDEKICK = 9,
  MSG_SUNDAY = 10,  // 10..16 Sun..Sat
  MSG_TRANSMIT_OK = 17,
  MSG_WARNINGS = 18,
  MSG_PRESS_SPACE = 19,
  MSG_RECEIVE_OK = 20,
  MSG_MERGE_OK = 21,
  MSG_MERGING = 22,  // 22..24 the progress texts
};

// Error text numbers of the error text sets.
enum ErrorText : int {
  ERR_FILE_CREATION = 0,
  ERR_DISK_READ = 1,
  ERR_DISK_WRITE = 2,
  ERR_FILE_CLOSE = 3,
  ERR_DISK_SEEK = 4,
  ERR_LINK = 5,  // "Link error %d - aborting KESTO server\n"
  ERR_CRITICAL_HANDLER = 6,
  ERR_DOS_ERROR_LIST = 7,  // error_texts[7]: not a text, see dos_error_list
};

// The raw bytes of text unit 1..6 and their size; the data of the program.
// Any other unit number gives nullptr and size 0.
const std::uint8_t* text_unit_bytes(int unit, std::size_t* size);
// The resident English DOS error list: 89 texts.
const char* const* english_dos_errors();
// The overlay failure text of a language (0, 1, 2; any other value English).
const char* overlay_failure_text(std::uint8_t language);

// The language part of the session.
struct TextState {
  std::uint8_t language = 0;
  const char* message_table[kMessageCount] = {};
  // 0..6 the console texts; 7 unused (see dos_error_list).
  const char* error_texts[kErrorTextCount] = {};
  // The DOS error list of the loaded error text set: 89 entries. The resident
  // English list while the English set is current.
  const char* dos_error_list[kDosErrorCount] = {};
  const std::uint8_t* text_set = nullptr;  // first byte of the loaded text set: the menu block

  Platform* platform = nullptr;
};

// Makes unit language + 1 + 3 * kind current. A language other than 1 and 2
// loads the English unit. On failure the overlay failure text of the
// language asked for and a line feed go to the standard output, and the
// result is Status::text_unit(unit): the server must end (exit status 1)
// without another word.
Status load_text_set(TextState& texts, std::uint8_t language, int kind);

// load_text_set(language, 0), then message_table and text_set from it. On
// failure the tables are left as they were.
Status use_text_set(TextState& texts);

// load_text_set(language, 1), then error_texts and dos_error_list from it.
Status load_error_texts(TextState& texts);

// The DOS error text of code e in the loaded list (entry 0 outside 0..88).
const char* dos_error_text(const TextState& texts, int e);

// Prints the file-error message k (0 create, 1 read, 2 write, 3 close) with
// the text of DOS error e, the error of the call that failed. Prints nothing
// when e is 0 (a failure that DOS did not report, such as a line too long)
// or k is no file-error message. English: "\n%s: %s\n" on the standard error
// output; French and German: "%s: %s\n" on the standard output. The error
// texts are loaded first, in every case: ok, or the failure to load them
// (the server must end then).
Status print_file_error(TextState& texts, int k, int e);

}  // namespace kesto
