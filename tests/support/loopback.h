// Loopback helpers for tests of the socket transports.
#pragma once

namespace kesto::testing {

// A loopback port held for one test. The system picks a port that is free,
// and the holder keeps it bound (with SO_REUSEADDR, not listening) on
// 127.0.0.1, and on ::1 when asked and the machine has an IPv6 loopback,
// until it is destroyed. A server under test that binds the port with
// SO_REUSEADDR, as the tcp: transport does, listens there as often as it
// likes; nobody else can take the port meanwhile: a bind without
// SO_REUSEADDR fails, and the system hands it out neither to a bind of port 0
// nor to an outgoing connection. So no test races another program for it.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool with_ipv6 = false);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  int port() const { return port_; }  // -1 (and a test failure) when none could be had
  bool ipv6() const { return ipv6_fd_ >= 0; }

 private:
  int port_ = -1;
  int ipv4_fd_ = -1;
  int ipv6_fd_ = -1;
};

}  // namespace kesto::testing
