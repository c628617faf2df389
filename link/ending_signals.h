// SIGINT, SIGTERM and SIGHUP as the end of the link. Once end_links_on_signals
// has run, such a signal ends neither the process nor the call it arrives
// in: its handler only records it, every wait of a link (for a packet, for
// room to send, for a connection) that it interrupts or that starts after it
// ends with LINK_ENDED, and so does every later call of any link. A server
// then ends as it does when the handheld has ended the link.
#pragma once

#include <poll.h>

namespace kesto {

// Installs the handlers (without SA_RESTART, so that a blocking call the
// signal arrives in returns EINTR). Idempotent.
void end_links_on_signals();

// Whether one of the three signals has arrived since end_links_on_signals.
bool ending_signal_arrived();

// poll(), except that once the handlers are installed an ending signal that
// has arrived before the call, or arrives during it, makes it fail with
// EINTR. There is no moment between the check and the wait in which a
// signal could slip through unseen: the handler also writes to a pipe that
// the wait watches beside the caller's descriptors (one system call). Where
// no pipe could be made, the signals are blocked for the check and
// unblocked only inside the wait itself (ppoll).
int poll_unless_ended(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace kesto
