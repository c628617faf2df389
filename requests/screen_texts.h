// The texts the handheld shows that come from the server: the menu block
// and the progress texts.
#pragma once

#include <cstdint>

#include "link/protocol.h"
#include "session/session.h"

namespace kesto {

// REQ_MENU_TEXTS: reloads the text set and sends its 223-byte menu block.
Status handle_menu_texts(Session& session);

// REQ_PROGRESS_TEXT: message 22 + which as a counted text after the byte 12.
// A which above 2 gets no reply.
Status handle_progress_text(Session& session, std::uint8_t which);

}  // namespace kesto
