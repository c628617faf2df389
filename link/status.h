// What a call into the link, the file layer or a request handler did: one
// small value, returned rather than acted on, so that only the request loop
// turns a failure into an abort of the link and the end of the server.
//
// The codes are the system's own small signed numbers, in families:
//   link       a link call failed (the link driver's code, -62..-66)
//   link_ended the handheld ended the link where it may: between requests or
//              at a request's final wait (the normal end of a run)
//   link_cut   the link ended in the middle of a request
//   file       a file operation failed (the file layer's code, -18..-71)
//   abort      a request cannot go on (abort code 6 or 10)
//   dos        a DOS error code (0..88, and 255 for any other errno)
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
inline constexpr std::int16_t FILE_END = -18;            // end of file, the normal end of reading
inline constexpr std::int16_t FILE_CANNOT_OPEN = -67;    // open for reading failed; no message
inline constexpr std::int16_t FILE_FAILED = -68;         // create, read, write or close failed
inline constexpr std::int16_t FILE_DISK_FULL = -70;      // a write stored fewer bytes than asked
inline constexpr std::int16_t FILE_LINE_TOO_LONG = -71;  // longer than the caller's maximum

// Abort codes of their own (a file failure is aborted with its file code).
inline constexpr std::int16_t ABORT_OUT_OF_MEMORY = 6;
inline constexpr std::int16_t ABORT_DIARY_ERRORS = 10;

enum class Family : std::uint8_t { ok, link, link_ended, link_cut, file, abort, dos, text_unit };

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;  // ok

  static constexpr Status link(int code) { return {Family::link, code}; }
  static constexpr Status link_ended() { return {Family::link_ended, LINK_ENDED}; }
  static constexpr Status link_cut() { return {Family::link_cut, LINK_ENDED}; }
  static constexpr Status file(int code) { return {Family::file, code}; }
  static constexpr Status abort(int code) { return {Family::abort, code}; }
  static constexpr Status dos(int code) { return {Family::dos, code}; }
  static constexpr Status text_unit(int unit) { return {Family::text_unit, unit}; }

  constexpr bool ok() const { return family_ == Family::ok; }
  constexpr Family family() const { return family_; }
  constexpr std::int16_t code() const { return code_; }
  // The code the link is aborted with: the abort code, or the file code.
  // REQUIRES: family() is file or abort.
  constexpr std::int16_t abort_code() const { return code_; }

  constexpr bool operator==(const Status&) const = default;

 private:
  constexpr Status(Family family, int code)
      : family_(family), code_(static_cast<std::int16_t>(code)) {}
  Family family_ = Family::ok;
  std::int16_t code_ = 0;
};

// "ok", "link", "link_ended", "link_cut", "file", "abort", "dos", "text_unit".
const char* family_name(Family family);
// The name of the code within its family ("FILE_FAILED", "ABORT_OUT_OF_MEMORY",
// "DOS 5"), or "" for a code the table lacks.
const char* code_name(const Status& status);
// "file FILE_FAILED (-68)": for messages and test output.
std::string describe(const Status& status);
void PrintTo(const Status& status, std::ostream* out);  // for GoogleTest

}  // namespace kesto
