#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kesto::testing {
namespace {

constexpr int kAttempts = 20;

// A socket bound with SO_REUSEADDR to the address (port 0: the system
// picks one); -1 when the bind fails.
int bind_reusable(const sockaddr* address, socklen_t length) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // The option must be set before bind, which is when the system looks at it.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, address, length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ipv6_loopback_available() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

LoopbackPort::LoopbackPort(bool with_ipv6) {
  const bool ipv6 = with_ipv6 && ipv6_loopback_available();
  // The port the system picks on 127.0.0.1 may be taken on ::1: then another.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ipv4_fd_ = bind_reusable(reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    if (ipv4_fd_ < 0 ||
        getsockname(ipv4_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      break;
    }
    if (ipv6) {
      sockaddr_in6 address6{};
      address6.sin6_family = AF_INET6;
      address6.sin6_addr = in6addr_loopback;
      // Copied as it is: both fields are in network byte order.
      address6.sin6_port = address.sin_port;
      ipv6_fd_ = bind_reusable(reinterpret_cast<sockaddr*>(&address6), sizeof address6);
      if (ipv6_fd_ < 0) {
        // The IPv4 half is given up too, so that the next attempt starts with a newly picked port.
        close(ipv4_fd_);
        ipv4_fd_ = -1;
        continue;
      }
    }
    port_ = ntohs(address.sin_port);
    return;
  }
  // Still open here only if getsockname failed; port_ has kept its -1.
  if (ipv4_fd_ >= 0) close(ipv4_fd_);
  ipv4_fd_ = -1;
  ADD_FAILURE() << "no loopback port could be held";
}

LoopbackPort::~LoopbackPort() {
  if (ipv4_fd_ >= 0) close(ipv4_fd_);
  if (ipv6_fd_ >= 0) close(ipv6_fd_);
}

}  // namespace kesto::testing
