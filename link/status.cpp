/*
 * Turns a Status into text for messages and test output. The family gives a fixed word, the family
 * and code together are looked up in one table, and describe joins both with the number and any
 * DOS error.
 */
#include "link/status.h"

#include <ostream>

namespace kesto {
namespace {

// The family is part of the key: LINK_ENDED stands under three families, and a text unit numbered
// 6 must not be named ABORT_OUT_OF_MEMORY.
struct Name {
  Family family;
  std::int16_t code;
  const char* name;
};

// The one table of names.
constexpr Name kNames[] = {
    {Family::link, LINK_ENDED, "LINK_ENDED"},
    {Family::link, LINK_OPEN_FAILED, "LINK_OPEN_FAILED"},
    {Family::link, LINK_IO_ERROR, "LINK_IO_ERROR"},
    {Family::link, LINK_DAMAGED_FRAME, "LINK_DAMAGED_FRAME"},
    {Family::link, LINK_ABORTED, "LINK_ABORTED"},
    {Family::link_ended, LINK_ENDED, "LINK_ENDED"},
    {Family::link_cut, LINK_ENDED, "LINK_ENDED"},
    {Family::abort, ABORT_OUT_OF_MEMORY, "ABORT_OUT_OF_MEMORY"},
    {Family::abort, ABORT_DIARY_ERRORS, "ABORT_DIARY_ERRORS"},
    {Family::abort, FILE_CANNOT_OPEN, "FILE_CANNOT_OPEN"},
    {Family::abort, FILE_FAILED, "FILE_FAILED"},
    {Family::abort, FILE_DISK_FULL, "FILE_DISK_FULL"},
    {Family::abort, FILE_LINE_TOO_LONG, "FILE_LINE_TOO_LONG"},
};

}  // namespace

const char* family_name(Family family) {
  switch (family) {
    case Family::ok:
      return "ok";
    case Family::link:
      return "link";
    case Family::link_ended:
      return "link_ended";
    case Family::link_cut:
      return "link_cut";
    case Family::abort:
      return "abort";
    case Family::text_unit:
      return "text_unit";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

const char* code_name(const Status& status) {
  for (const Name& n : kNames) {
    if (n.family == status.family() && n.code == status.code()) return n.name;
  }
  // Empty rather than null, since describe reads the first character unchecked.
  return "";
}

std::string describe(const Status& status) {
  if (status.ok()) return "ok";
  std::string text = family_name(status.family());
  const char* name = code_name(status);
  // A text unit has no row in the table, so text_unit(3) gives "text_unit (3)".
  if (*name != '\0') {
    text += ' ';
    text += name;
  }
  text += " (" + std::to_string(status.code()) + ")";
  if (status.dos_error() != 0) text += ", DOS " + std::to_string(status.dos_error());
  return text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Status.
void PrintTo(const Status& status, std::ostream* out) {
  *out << describe(status);
}

}  // namespace kesto
