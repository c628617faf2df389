// What a call into the link, the file layer or a request handler did: one
// small value, returned rather than acted on, so that only the request loop
// turns a failure into an abort of the link and the end of the server.
//
// The codes are the system's own small signed numbers, in families:
//   link       a link call failed (the link driver's code, -62..-66)
//   link_ended the handheld ended the link where it may: between requests or
//              at a request's final wait (the normal end of a run)
//   link_cut   the link ended in the middle of a request
//   abort      a request cannot go on; the code is the abort code the
//              handheld is told: 6 (memory), 10 (errors in the PC diary), or
//              the file layer's (-67..-71), which also carries the DOS error
//              of the system call behind it (0 when DOS reported none)
//   text_unit  a text unit could not be loaded; its failure text is shown
// One table (status.cpp) gives every code its name.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace kesto {

// Link error codes, signed 16-bit.
inline constexpr std::int16_t LINK_ENDED = -66;          // the other side closed the link
inline constexpr std::int16_t LINK_OPEN_FAILED = -65;    // bad KSLINK, or not set up
inline constexpr std::int16_t LINK_IO_ERROR = -64;       // any other input/output error
inline constexpr std::int16_t LINK_DAMAGED_FRAME = -63;  // a damaged frame arrived
inline constexpr std::int16_t LINK_ABORTED = -62;        // an abort frame arrived

// File layer codes.
inline constexpr std::int16_t FILE_CANNOT_OPEN = -67;    // open for reading failed; no message
inline constexpr std::int16_t FILE_FAILED = -68;         // create, read, write or close failed
inline constexpr std::int16_t FILE_DISK_FULL = -70;      // a write stored fewer bytes than asked
inline constexpr std::int16_t FILE_LINE_TOO_LONG = -71;  // longer than the caller's maximum

// Abort codes of their own (a file failure is aborted with its file code).
inline constexpr std::int16_t ABORT_OUT_OF_MEMORY = 6;
inline constexpr std::int16_t ABORT_DIARY_ERRORS = 10;

enum class Family : std::uint8_t { ok, link, link_ended, link_cut, abort, text_unit };

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;  // ok

  static constexpr Status link(int code) { return {Family::link, code, 0}; }
  static constexpr Status link_ended() { return {Family::link_ended, LINK_ENDED, 0}; }
  static constexpr Status link_cut() { return {Family::link_cut, LINK_ENDED, 0}; }
  static constexpr Status abort(int code, int dos_error = 0) {
    return {Family::abort, code, dos_error};
  }
  static constexpr Status text_unit(int unit) { return {Family::text_unit, unit, 0}; }

  constexpr bool ok() const { return (bits_ & 0xFF) == 0; }
  constexpr Family family() const { return static_cast<Family>(bits_ & 0xFF); }
  constexpr std::int16_t code() const { return static_cast<std::int16_t>(bits_ >> 16); }
  // The code the link is aborted with. REQUIRES: family() is abort.
  constexpr std::int16_t abort_code() const { return code(); }
  // The DOS error of the system call behind a file failure; 0 otherwise.
  constexpr int dos_error() const { return static_cast<std::int16_t>(bits_ >> 32); }

  constexpr bool operator==(const Status&) const = default;

 private:
  constexpr Status(Family family, int code, int dos_error)
      : bits_(static_cast<std::uint64_t>(family) |
              std::uint64_t{static_cast<std::uint16_t>(code)} << 16 |
              std::uint64_t{static_cast<std::uint16_t>(dos_error)} << 32) {}
  // The family, the code and the DOS error in one word (bits 0-7, 16-31 and
  // 32-47), which a function returns in a register: built field by field in
  // memory, a status was read back whole before the stores had reached it.
  std::uint64_t bits_ = 0;
};

// "ok", "link", "link_ended", "link_cut", "abort", "text_unit".
const char* family_name(Family family);
// The name of the code within its family ("FILE_FAILED", "ABORT_OUT_OF_MEMORY"),
// or "" for a code the table lacks.
const char* code_name(const Status& status);
// "abort FILE_FAILED (-68), DOS 5": for messages and test output.
std::string describe(const Status& status);
void PrintTo(const Status& status, std::ostream* out);  // for GoogleTest

}  // namespace kesto
