// Loading the text units and printing file-error messages.
#include "texts/texts.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kesto {
namespace {

constexpr int kConsoleTextCount = 7;
constexpr std::size_t kFirstMessageOffset = kMenuBlockSize + 1;  // the zero after the block

// Stands in for a text that a unit does not hold, so that no caller is ever
// handed a pointer outside the unit or a null pointer.
constexpr const char* kMissingText = "";

// Every language other than French and German uses the English units.
std::uint8_t unit_language(std::uint8_t language) {
  return (language == 1 || language == 2) ? language : 0;
}

int unit_number(std::uint8_t language, int kind) {
  return unit_language(language) + 1 + 3 * kind;
}

// Points texts[0..count) at the zero-terminated texts that begin at offset of
// the unit. A text whose terminator would lie beyond the unit is not taken;
// it and every later one become kMissingText. Returns the offset after the
// last text taken.
std::size_t walk_texts(const std::uint8_t* unit, std::size_t size, std::size_t offset,
                       const char** texts, int count) {
  int found = 0;
  while (found < count && offset < size) {
    std::size_t end = offset;
    while (end < size && unit[end] != 0) ++end;
    if (end == size) break;
    texts[found++] = reinterpret_cast<const char*>(unit + offset);
    offset = end + 1;
  }
  for (; found < count; ++found) texts[found] = kMissingText;
  return offset;
}

const std::uint8_t* current_unit(std::uint8_t language, int kind, std::size_t* size) {
  return text_unit_bytes(unit_number(language, kind), size);
}

}  // namespace

Status load_text_set(TextState& texts, std::uint8_t language, int kind) {
  assert(kind == kTextSetKind || kind == kErrorTextKind);
  Platform& platform = *texts.platform;
  const int unit = unit_number(language, kind);
  if (platform.load_text_unit(unit)) return Status{};
  // The failure text follows the language asked for, not the unit tried.
  platform.write_stdout(overlay_failure_text(language));
  platform.write_stdout("\n");
  return Status::text_unit(unit);
}

Status use_text_set(TextState& texts) {
  if (Status s = load_text_set(texts, texts.language, kTextSetKind); !s.ok()) return s;
  std::size_t size = 0;
  const std::uint8_t* unit = current_unit(texts.language, kTextSetKind, &size);
  texts.text_set = unit;
  walk_texts(unit, size, kFirstMessageOffset, texts.message_table, kMessageCount);
  return Status{};
}

Status load_error_texts(TextState& texts) {
  if (Status s = load_text_set(texts, texts.language, kErrorTextKind); !s.ok()) return s;
  std::size_t size = 0;
  const std::uint8_t* unit = current_unit(texts.language, kErrorTextKind, &size);
  const std::size_t list_offset = walk_texts(unit, size, 0, texts.error_texts, kConsoleTextCount);
  if (unit_language(texts.language) == 0) {
    // The English set carries no list of its own: the resident one stands in.
    texts.error_texts[ERR_DOS_ERROR_LIST] = nullptr;
    const char* const* english = english_dos_errors();
    for (int e = 0; e < kDosErrorCount; ++e) texts.dos_error_list[e] = english[e];
    return Status{};
  }
  walk_texts(unit, size, list_offset, texts.dos_error_list, kDosErrorCount);
  texts.error_texts[ERR_DOS_ERROR_LIST] = texts.dos_error_list[0];
  return Status{};
}

const char* dos_error_text(const TextState& texts, int e) {
  const int entry = (e < 0 || e >= kDosErrorCount) ? 0 : e;
  const char* text = texts.dos_error_list[entry];
  // Before any error text set was loaded the resident list answers.
  return text != nullptr ? text : english_dos_errors()[entry];
}

Status print_file_error(TextState& texts, int k, int e) {
  if (Status s = load_error_texts(texts); !s.ok()) return s;
  if (e == 0 || k < ERR_FILE_CREATION || k > ERR_FILE_CLOSE) return Status{};
  std::string message;
  const bool english = unit_language(texts.language) == 0;
  if (english) message += '\n';
  message += texts.error_texts[k];
  message += ": ";
  message += dos_error_text(texts, e);
  message += '\n';
  // English messages go to the error output; French and German ones, as
  // the server always printed them, to the standard output.
  if (english) {
    texts.platform->write_stderr(message);
  } else {
    texts.platform->write_stdout(message);
  }
  return Status{};
}

}  // namespace kesto
