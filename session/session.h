// The session: what every request handler works with while the server runs
// one link. It owns the file layer, the warnings log and the three entry
// blocks; it holds the platform and the link by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry/block.h"
#include "fileio/file_layer.h"
#include "link/link.h"
#include "platform/platform.h"
#include "session/warnings_log.h"
#include "texts/texts.h"

namespace kesto {

// Exit statuses (Linux always reports one).
inline constexpr int EXIT_LINK_ENDED = 0;  // the handheld closed the link between requests
inline constexpr int EXIT_FATAL = 1;       // link error or cut, abort, signal, any other fatal end

struct Session {
  Session(Platform& platform, Link& link);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Platform& platform;
  Link& link;

  TextState texts;          // language, message_table, error_texts
  CountrySettings country;  // date_order, date_separator, time_separator
  FileLayer files;          // the file layer over the platform, its messages in texts
  WarningsLog log;          // KESTO.LOG, warning_count, error_count

  // KSSYNC split into words (kssync.h), run after a PC file is put in
  // place; empty: none.
  std::vector<std::string> sync_command;

  // The entry blocks: the PC file's (or the handheld's of TRANSMIT), the
  // handheld's of MERGE, and the merge's result. Each lives until a later
  // request replaces it or the session ends.
  Block work_block;
  Block handheld_block;
  Block merged_block;
};

}  // namespace kesto
