/*
 * Turns the link's integer results into Status values for the request code. Sends go through
 * link_send and receives through link_receive, and the other functions are built on these two,
 * except link_abort, which calls the link directly and reports nothing.
 */
#include "session/session_link.h"

namespace kesto {

Status link_send(Session& session, const std::uint8_t* buffer, std::size_t length) {
  const int result = session.link.send(buffer, length);
  if (result != 0) return Status::link(result);
  return Status{};
}

Status link_receive(Session& session, std::uint8_t* buffer, std::size_t maximum, int& received) {
  // Set first, so that a failed receive leaves a count of 0.
  received = 0;
  const int result = session.link.receive(buffer, maximum);
  // In the middle of a request the link's end is a cut; only the receives
  // at rest make it the normal end (link_receive_at_rest).
  if (result == LINK_ENDED) return Status::link_cut();
  // Zero is no error: an empty packet is received with length 0.
  if (result < 0) return Status::link(result);
  received = result;
  return Status{};
}

Status link_receive_at_rest(Session& session, std::uint8_t* buffer, std::size_t maximum,
                            int& received) {
  const Status s = link_receive(session, buffer, maximum, received);
  // Only the cut is renamed; other link errors pass through unchanged.
  return s == Status::link_cut() ? Status::link_ended() : s;
}

Status final_wait(Session& session) {
  int ignored = 0;
  return link_receive_at_rest(session, nullptr, 0, ignored);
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

// One full exchange: after a failed send there is no wait for an answer.
Status keep_alive(Session& session) {
  static constexpr std::uint8_t kKeepAlive[kKeepAliveLength] = {kKeepAliveByte, kKeepAliveByte};
  if (Status s = link_send(session, kKeepAlive, sizeof kKeepAlive); !s.ok()) return s;
  return wait_for_handheld(session);
}

}  // namespace kesto
