// What the converters of both PC file kinds work on: the pieces of the server
// state that they read and write, by reference. The server builds one from
// its state (ServerState::format_context); tests build their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diary/reporter.h"
#include "fileio/file_layer.h"
#include "formats/text/diary_date.h"
#include "formats/text/line_scanner.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

// The shared byte buffer: replies, the status packet, the line or record last
// read (input_length its length), the line the text writer assembles (up to
// 268 bytes), and a merge pair's report (up to 255 + 1 + 255 bytes).
inline constexpr std::size_t kPacketSize = 520;

struct FormatContext {
  FileLayer& files;
  std::int16_t& pc_file;        // the open PC file that the writers write to
  std::uint8_t* packet;         // kPacketSize bytes
  std::uint16_t& input_length;  // length of the current input in packet
  Reporter& reporter;
  const TextState& texts;          // message_table
  const CountrySettings& country;  // date_order, date_separator, time_separator
  DiaryDate& date;                 // current_date, last_time
  LineScanner& scanner;
};

}  // namespace kesto
