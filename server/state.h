// The server state: the one set of fields that the request handlers share.
// It owns the three entry blocks, the open PC file and the open log; shutdown
// releases them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diary/reporter.h"
#include "fileio/file_layer.h"
#include "formats/format_context.h"
#include "formats/text/diary_date.h"
#include "formats/text/line_scanner.h"
#include "link/link.h"
#include "platform/platform.h"
#include "texts/texts.h"

namespace kesto {

inline constexpr std::size_t kRequestBufferSize = 261;  // 260 received + the zero after them

// Exit statuses (Linux always reports one).
inline constexpr int EXIT_LINK_ENDED = 0;  // the handheld closed the link between requests
inline constexpr int EXIT_FATAL = 1;       // link error or cut, abort, signal, any other fatal end

struct ServerState : Reporter {
  ServerState(Platform& platform, Link& link);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  Platform& platform;
  Link& link;

  // Language and texts: language, message_table, error_texts.
  TextState texts;
  // date_order, date_separator, time_separator.
  CountrySettings country;

  // Link transport.
  std::uint16_t link_error_count = 0;
  std::int16_t link_error_code = 0;
  std::uint8_t keep_alive_packet[2] = {255, 255};
  bool link_end_is_normal = false;  // a receive at rest is under way (link_receive_at_rest)

  // Files: file_error and file_error_code live in the file layer.
  FileLayer files;
  std::int16_t pc_file = -1;
  std::uint8_t file_kind = 0;
  bool pc_file_written = false;  // pc_file is being written (write_pc_file)

  // Entry blocks, allocated through the platform; null = none.
  std::uint8_t* work_block = nullptr;
  std::uint8_t* handheld_block = nullptr;
  std::uint8_t* merged_block = nullptr;
  std::uint16_t work_size = 0;      // size of work_block when read from the PC file
  std::uint16_t handheld_size = 0;  // announced size of handheld_block

  // Warnings log.
  std::int16_t log_file = 0;
  std::uint8_t warning_count = 0;
  std::uint8_t error_count = 0;
  std::uint16_t input_length = 0;
  std::uint8_t packet[kPacketSize] = {};

  // Text diary reader and writer.
  DiaryDate diary_date;
  LineScanner scanner;

  // The status the process ends with.
  int exit_status = EXIT_FATAL;

  // Reporter, defined with the warnings log.
  void report_warning(int message) override;
  void report_error(int message) override;

  FormatContext format_context() {
    return FormatContext{files, pc_file, packet,     input_length, *this,
                         texts, country, diary_date, scanner};
  }
};

}  // namespace kesto
