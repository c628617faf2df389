/*
 * Answers two requests from the session's texts: the menu block is sent after a reload, a progress
 * text as one packet from the table already loaded.
 */
#include "requests/screen_texts.h"

#include <algorithm>
#include <cstring>

#include "session/handheld_link.h"

namespace kesto {

Status handle_menu_texts(Session& session) {
  if (Status s = use_text_set(session.texts); !s.ok()) return s;
  return send_block(session, static_cast<std::uint16_t>(kMenuBlockSize), session.texts.text_set);
}

Status handle_progress_text(Session& session, std::uint8_t which) {
  if (which > kLastProgressText) return Status{};  // only 0, 1 and 2 name a text
  const char* text = session.texts.message_table[MSG_MERGING + which];
  const std::size_t length = std::min(std::strlen(text), kMaxServerPacket - PROGRESS_TEXT);
  std::uint8_t packet[kMaxServerPacket];
  // The count includes the code byte: "Merging..." has 10 characters and goes out with 11.
  packet[PROGRESS_COUNT] = static_cast<std::uint8_t>(length + 1);
  packet[PROGRESS_CODE] = kScreenCode;
  std::memcpy(packet + PROGRESS_TEXT, text, length);
  return link_send(session, packet, length + PROGRESS_TEXT);
}

}  // namespace kesto
