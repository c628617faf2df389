#include "link/status.h"

#include <ostream>

namespace kesto {
namespace {

struct Name {
  Family family;
  std::int16_t code;
  const char* name;
};

// The one table of names. DOS codes are named by number (describe).
constexpr Name kNames[] = {
    {Family::link, LINK_ENDED, "LINK_ENDED"},
    {Family::link, LINK_OPEN_FAILED, "LINK_OPEN_FAILED"},
    {Family::link, LINK_IO_ERROR, "LINK_IO_ERROR"},
    {Family::link, LINK_DAMAGED_FRAME, "LINK_DAMAGED_FRAME"},
    {Family::link, LINK_ABORTED, "LINK_ABORTED"},
    {Family::link_ended, LINK_ENDED, "LINK_ENDED"},
    {Family::link_cut, LINK_ENDED, "LINK_ENDED"},
    {Family::file, FILE_END, "FILE_END"},
    {Family::file, FILE_CANNOT_OPEN, "FILE_CANNOT_OPEN"},
    {Family::file, FILE_FAILED, "FILE_FAILED"},
    {Family::file, FILE_DISK_FULL, "FILE_DISK_FULL"},
    {Family::file, FILE_LINE_TOO_LONG, "FILE_LINE_TOO_LONG"},
    {Family::abort, ABORT_OUT_OF_MEMORY, "ABORT_OUT_OF_MEMORY"},
    {Family::abort, ABORT_DIARY_ERRORS, "ABORT_DIARY_ERRORS"},
    {Family::abort, FILE_CANNOT_OPEN, "ABORT_FILE_CANNOT_OPEN"},
    {Family::abort, FILE_FAILED, "ABORT_FILE_FAILED"},
    {Family::abort, FILE_DISK_FULL, "ABORT_DISK_FULL"},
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
    case Family::file:
      return "file";
    case Family::abort:
      return "abort";
    case Family::dos:
      return "dos";
    case Family::text_unit:
      return "text_unit";
  }
  return "?";
}

const char* code_name(const Status& status) {
  for (const Name& n : kNames) {
    if (n.family == status.family() && n.code == status.code()) return n.name;
  }
  return "";
}

std::string describe(const Status& status) {
  if (status.ok()) return "ok";
  std::string text = family_name(status.family());
  const char* name = code_name(status);
  if (*name != '\0') {
    text += ' ';
    text += name;
  }
  text += " (" + std::to_string(status.code()) + ")";
  return text;
}

void PrintTo(const Status& status, std::ostream* out) {
  *out << describe(status);
}

}  // namespace kesto
