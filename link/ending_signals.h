// SIGINT, SIGTERM and SIGHUP as the end of the link. Once end_links_on_signals
// has run, such a signal ends neither the process nor the call it arrives
// in: its handler only records it, every wait of a link (for a packet, for
// room to send, for a connection) that it interrupts or that starts after it
// ends with LINK_ENDED, and so does every later call of any link. A server
// then ends as it does when the handheld has ended the link.
//
// The links wait in plain blocking reads and writes. A signal that comes
// while one blocks interrupts it (EINTR); one that comes after a link's
// check of ending_signal_arrived() but before its call reaches the system
// must not leave that call blocked, so the handler also ends every stream
// named by end_on_signal: a socket is shut down (reads find its end, writes
// a broken pipe), any other stream's descriptors are replaced by one whose
// reads find the end at once and whose writes fail.
#pragma once

#include <poll.h>

namespace kesto {

// Installs the handlers (without SA_RESTART, so that a blocking call the
// signal arrives in returns EINTR). Idempotent.
void end_links_on_signals();

// Whether one of the three signals has arrived since end_links_on_signals.
bool ending_signal_arrived();

// Makes an ending signal end the stream on read_fd and write_fd (the same
// descriptor for a socket or a terminal), as above; sockets tells whether
// both are sockets. Returns the watch, for forget_on_signal, or -1 when the
// stream cannot be watched (too many at once, or no descriptor to put in
// place of one that is no socket): its waits must then go through
// poll_unless_ended. Costs no system call but, once in a process, the
// making of the replacement descriptor.
int end_on_signal(int read_fd, int write_fd, bool sockets);
// Stops the watch before its descriptors are closed (the handler must never
// reach a descriptor number that has been given to another file).
void forget_on_signal(int watch);

// poll(), except that once the handlers are installed an ending signal that
// has arrived before the call, or arrives during it, makes it fail with
// EINTR. There is no moment between the check and the wait in which a
// signal could slip through unseen: the handler also writes to a pipe that
// the wait watches beside the caller's descriptors (one system call). Where
// no pipe could be made, the signals are blocked for the check and
// unblocked only inside the wait itself (ppoll).
int poll_unless_ended(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace kesto
