#include "session/status_screen.h"

#include <cstring>

#include "entry/entry.h"
#include "session/handheld_link.h"
#include "session/status_screen_internal.h"
#include "texts/texts.h"

namespace kesto {

namespace {

inline constexpr std::uint8_t kStatusFollowing = kStatusPacketSize - 1;  // 34
inline constexpr std::uint8_t kStatusLineWidth = kStatusLineSize;        // 16

// Copies message m of the current text set to place, without its terminator
// and never more than room characters, so that no text, whatever its length,
// runs into the next line or past the packet.
void put_message(const TextState& texts, int m, std::uint8_t* place, std::size_t room) {
  if (m < 0 || m >= kMessageCount) return;
  const char* text = texts.message_table[m];
  if (text == nullptr) return;
  std::memcpy(place, text, strnlen(text, room));
}

// Writes the warning count at the start of line 1 and returns where
// "WARNING(S)" goes: after "n " or "nn ", or at once for more than 99.
std::size_t put_warning_count(std::uint8_t* packet, std::uint8_t count) {
  if (count < 10) {
    packet[STATUS_LINE1] = static_cast<std::uint8_t>('0' + count);
    return STATUS_LINE1 + 2;
  }
  if (count <= 99) {
    put_two_digits(count, packet + STATUS_LINE1);
    return STATUS_LINE1 + 3;
  }
  // 255 stands for more than 99; no count in between is ever kept, and one
  // would not fit in two digits, so it is shown the same way.
  return STATUS_LINE1;
}

}  // namespace

std::size_t build_status(const TextState& texts, std::uint8_t warning_count, int m,
                         std::uint8_t* packet) {
  std::memset(packet, ' ', kStatusPacketSize);
  std::size_t line1 = STATUS_LINE1;
  if (warning_count != 0) {
    line1 = put_warning_count(packet, warning_count);
    m = MSG_WARNINGS;
  }
  packet[STATUS_CODE] = kScreenCode;
  packet[STATUS_WIDTH] = kStatusLineWidth;
  put_message(texts, m, packet + line1, STATUS_LINE2 - line1);
  put_message(texts, MSG_PRESS_SPACE, packet + STATUS_LINE2, kStatusLineSize);
  packet[STATUS_COUNT] = kStatusFollowing;
  return kStatusPacketSize;
}

Status send_status(Session& session, int m) {
  std::uint8_t packet[kStatusPacketSize];
  const std::size_t size = build_status(session.texts, session.log.warning_count(), m, packet);
  return link_send(session, packet, size);
}

}  // namespace kesto
