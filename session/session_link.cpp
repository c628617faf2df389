#include "session/session_link.h"

namespace kesto {

Status link_send(Session& session, const std::uint8_t* buffer, std::size_t length) {
  const int result = session.link.send(buffer, length);
  if (result != 0) return Status::link(result);
  return Status{};
}

Status link_receive(Session& session, std::uint8_t* buffer, std::size_t maximum, int& received) {
  received = 0;
  const int result = session.link.receive(buffer, maximum);
  // A receive that finds the link ended is how every normal run ends.
  if (result == LINK_ENDED) return Status::link_ended();
  if (result < 0) return Status::link(result);
  received = result;
  return Status{};
}

void link_abort(Session& session, std::int16_t code) {
  session.link.abort(code);
}

Status send_empty_packet(Session& session) {
  return link_send(session, nullptr, 0);
}

Status wait_for_handheld(Session& session) {
  int ignored = 0;
  return link_receive(session, nullptr, 0, ignored);
}

Status keep_alive(Session& session) {
  static constexpr std::uint8_t kKeepAlive[kKeepAliveLength] = {kKeepAliveByte, kKeepAliveByte};
  if (Status s = link_send(session, kKeepAlive, sizeof kKeepAlive); !s.ok()) return s;
  return wait_for_handheld(session);
}

}  // namespace kesto
