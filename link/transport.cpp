// The four transports of KSLINK. Each opener gives a connected descriptor, or
// -1 with the reason in its Opening; open_link turns -1 into the link that
// fails with LINK_OPEN_FAILED and carries that reason.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "link/ending_signals.h"
#include "link/link.h"

namespace kesto {
namespace {

// The server may still be starting when the handheld side connects.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kConnectPause = std::chrono::milliseconds(50);
constexpr mode_t kOwnerOnlySocketUmask = 0177;
constexpr mode_t kGroupOtherBits = 077;
constexpr const char* kDefaultTcpHost = "127.0.0.1";
constexpr const char* kSocketName = "kesto.sock";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTransports =
    "fd:N, unix:PATH, tcp:PORT, tcp:HOST:PORT, serial:DEVICE or serial:DEVICE@BAUD";

// What one open_link call knows while it opens, and what it gives besides
// the descriptor: the side, who wants to hear that the server listens or
// that the handheld waits for one, why the open failed, and the lock on a
// unix: path.
struct Opening {
  LinkSide side;
  const ListenNotice& on_listening;
  const WaitNotice& on_waiting;
  std::string reason;
  int lock_fd = -1;               // held while the link lives
  bool nobody_listening = false;  // the handheld side found no server at the address

  int refuse(std::string why) {
    reason = std::move(why);
    return -1;
  }
  bool reject(std::string why) {
    reason = std::move(why);
    return false;
  }
  // why, then the system's text for error (errno).
  int refuse(const std::string& why, int error) {
    return refuse(why + ": " + std::strerror(error));
  }
  void listening(const std::string& address) const {
    if (on_listening) on_listening(address);
  }
  void waiting() const {
    if (on_waiting) on_waiting();
  }
};

// A decimal number of digits only, 0..maximum.
bool parse_number(std::string_view text, unsigned long maximum, unsigned long& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= maximum;
}

bool owned_privately(const struct stat& info) {
  return info.st_uid == geteuid() && (info.st_mode & kGroupOtherBits) == 0;
}

int open_fd(std::string_view number, Opening& opening) {
  unsigned long fd = 0;
  if (!parse_number(number, INT_MAX, fd)) {
    return opening.refuse("not a descriptor number from 0 to " + std::to_string(INT_MAX));
  }
  if (fcntl(static_cast<int>(fd), F_GETFD) == -1) {
    return opening.refuse("descriptor " + std::to_string(fd) + " is not open");
  }
  return static_cast<int>(fd);
}

// The most listening sockets of one server (the addresses of one host name).
constexpr std::size_t kMostListeners = 7;

// Accepts the first connection that comes on any of the non-blocking
// listeners; every listener is closed either way. The wait is in poll, so
// that a signal that ends links ends it (see ending_signals.h); -1 then.
int accept_first(const int* listeners, std::size_t count, Opening& opening) {
  pollfd entries[kMostListeners];
  int fd = -1;
  int error = 0;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) entries[i] = pollfd{listeners[i], POLLIN, 0};
    if (poll_unless_ended(entries, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR && !ending_signal_arrived()) continue;
      error = errno;
      break;
    }
    for (std::size_t i = 0; i < count && fd < 0; ++i) {
      if (entries[i].revents == 0) continue;
      fd = accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);  // a blocking connection
      error = errno;
    }
    // A connection that went away before it was taken leaves nothing to accept.
    if (fd >= 0 ||
        (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED)) {
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) ::close(listeners[i]);
  if (fd < 0 && !ending_signal_arrived()) return opening.refuse("no connection accepted", error);
  return fd;
}

int accept_one(int listener, Opening& opening) {
  return accept_first(&listener, 1, opening);
}

// Calls attempt (a descriptor, or -errno) until it connects, fails for a
// reason other than "not there yet", or the patience runs out.
template <class Attempt>
int connect_patiently(Attempt attempt, Opening& opening, const std::string& where) {
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  bool absent = false;  // an attempt found no socket there, or nobody listening on it
  for (;;) {
    const int result = attempt();
    if (result >= 0) return result;
    const int error = -result;
    const bool first_absent = !absent && (error == ENOENT || error == ECONNREFUSED);
    absent = absent || first_absent;
    const bool not_yet =
        error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!not_yet || std::chrono::steady_clock::now() >= give_up) {
      opening.nobody_listening = not_yet && absent;
      return opening.refuse("cannot connect to " + where, error);
    }
    if (first_absent) opening.waiting();
    std::this_thread::sleep_for(kConnectPause);
  }
}

bool unix_address(const std::string& path, sockaddr_un& address, Opening& opening) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty()) return opening.reject("no socket path after unix:");
  if (path.size() >= sizeof address.sun_path) {
    return opening.reject("the socket path is longer than " +
                          std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The reason of a failed bind or open of path: a missing directory is named.
int refuse_path(Opening& opening, const std::string& what, const std::string& path, int error) {
  struct stat info;
  const std::string directory = directory_of(path);
  if (error == ENOENT && stat(directory.c_str(), &info) != 0) {
    return opening.refuse(what + ": the directory " + directory + " does not exist");
  }
  return opening.refuse(what, error);
}

// A socket left by an earlier run is removed; anything else at the path is
// not ours to remove.
bool clear_socket_path(const std::string& path, Opening& opening) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    refuse_path(opening, "cannot use " + path, path, errno);
    return false;
  }
  if (!S_ISSOCK(info.st_mode)) {
    return opening.reject(path + " exists and is not a socket; it is left alone");
  }
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  opening.refuse("cannot remove the old socket " + path, errno);
  return false;
}

// The lock of a socket path: an advisory lock on PATH.lock, taken before
// anything is done at the path and held for as long as the server lives.
// While one server holds it, a second one on the same path keeps away from
// the first one's socket; a server that has died holds nothing, so its stale
// socket is replaced. The lock's descriptor, or -1 with the reason.
int lock_socket_path(const std::string& path, Opening& opening) {
  const std::string lock_path = path + kLockSuffix;
  const mode_t previous = umask(kOwnerOnlySocketUmask);
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int open_error = errno;
  umask(previous);
  if (fd < 0) return refuse_path(opening, "cannot listen on " + path, lock_path, open_error);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return opening.refuse(lock_path + " is not a regular file");
  }
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR && !ending_signal_arrived());
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return opening.refuse("another server is already listening at " + path);
    return opening.refuse("cannot lock " + lock_path, error);
  }
  return fd;
}

// Listens at path, which its lock makes ours, and accepts one connection.
int listen_unix_locked(const std::string& path, const sockaddr_un& address, Opening& opening) {
  if (!clear_socket_path(path, opening)) return -1;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return opening.refuse("cannot make a Unix socket", errno);
  // The socket file is created with the umask's permissions: no moment in
  // which another user could connect.
  const mode_t previous = umask(kOwnerOnlySocketUmask);
  const int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  umask(previous);
  if (bound != 0) {
    ::close(listener);
    return refuse_path(opening, "cannot listen on " + path, path, bind_error);
  }
  struct stat info;
  const bool private_socket =
      lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && owned_privately(info);
  int fd = -1;
  if (!private_socket) {
    ::close(listener);
    opening.refuse("the socket " + path + " could not be made private to its owner");
  } else if (listen(listener, 1) != 0) {
    opening.refuse("cannot listen on " + path, errno);
    ::close(listener);
  } else {
    opening.listening("unix:" + path);
    fd = accept_one(listener, opening);
  }
  // One run serves one link: once connected (or once a signal has ended the
  // wait), nobody else may find the socket.
  unlink(path.c_str());
  return fd;
}

int listen_unix(const std::string& path, Opening& opening) {
  sockaddr_un address;
  if (!unix_address(path, address, opening)) return -1;
  const int lock = lock_socket_path(path, opening);
  if (lock < 0) return -1;
  const int fd = listen_unix_locked(path, address, opening);
  if (fd < 0) {
    ::close(lock);
    return -1;
  }
  opening.lock_fd = lock;
  return fd;
}

int connect_unix(const std::string& path, Opening& opening) {
  sockaddr_un address;
  if (!unix_address(path, address, opening)) return -1;
  return connect_patiently(
      [&address] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -errno;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
          return fd;
        const int error = errno;
        ::close(fd);
        return -error;
      },
      opening, path);
}

struct TcpAddress {
  std::string host = kDefaultTcpHost;
  std::string port;
};

// PORT, HOST:PORT or [IPv6]:PORT.
bool parse_tcp(std::string_view text, TcpAddress& address, Opening& opening) {
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return opening.reject("an IPv6 host is written tcp:[ADDRESS]:PORT");
    }
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  unsigned long number = 0;
  if (address.host.empty()) return opening.reject("the host before the port is empty");
  if (!parse_number(port, 65535, number) || number == 0) {
    return opening.reject("the port \"" + std::string(port) + "\" is not a number from 1 to 65535");
  }
  address.port = std::string(port);
  return true;
}

// HOST:PORT, with brackets around an IPv6 host.
std::string tcp_address_text(const TcpAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

// Small packets go one by one in strict turns; Nagle's delay only slows that.
void send_at_once(int fd) {
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Whether the list holds an address of the family.
bool has_family(const addrinfo* candidates, int family) {
  for (const addrinfo* a = candidates; a != nullptr; a = a->ai_next) {
    if (a->ai_family == family) return true;
  }
  return false;
}

// Whether an earlier entry of the list has the same address.
bool listed_before(const addrinfo* candidates, const addrinfo* entry) {
  for (const addrinfo* a = candidates; a != entry; a = a->ai_next) {
    if (a->ai_addrlen == entry->ai_addrlen &&
        std::memcmp(a->ai_addr, entry->ai_addr, a->ai_addrlen) == 0) {
      return true;
    }
  }
  return false;
}

// A non-blocking socket listening on the address, or -errno.
int listen_on(const addrinfo& a, bool ipv6_only) {
  const int listener =
      socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (listener < 0) return -errno;
  const int on = 1;
  const bool ready =
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      (!ipv6_only || setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0) &&
      bind(listener, a.ai_addr, a.ai_addrlen) == 0 && listen(listener, 1) == 0;
  if (ready) return listener;
  const int error = errno;
  ::close(listener);
  return -error;
}

// Listens on every address of the host, as a user of a name such as
// localhost (127.0.0.1 and ::1) expects, and accepts the first connection
// on any of them. An address that this machine lacks (no IPv6, say) is
// passed over; one that cannot be had for any other reason (the port taken
// there by another program) fails the open, so that no client of that
// address reaches someone else. Where both families are listed, an IPv6
// socket takes IPv6 alone, so that it does not stand in the way of the
// IPv4 one.
int listen_tcp(const addrinfo* candidates, const TcpAddress& address, Opening& opening) {
  const bool ipv6_only = has_family(candidates, AF_INET) && has_family(candidates, AF_INET6);
  int listeners[kMostListeners];
  std::size_t count = 0;
  int error = EADDRNOTAVAIL;
  for (const addrinfo* a = candidates; a != nullptr && count < kMostListeners; a = a->ai_next) {
    if (listed_before(candidates, a)) continue;
    const int listener = listen_on(*a, ipv6_only && a->ai_family == AF_INET6);
    if (listener >= 0) {
      listeners[count++] = listener;
      continue;
    }
    error = -listener;
    if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) continue;
    for (std::size_t i = 0; i < count; ++i) ::close(listeners[i]);
    count = 0;
    break;
  }
  if (count == 0) return opening.refuse("cannot listen on " + tcp_address_text(address), error);
  opening.listening("tcp:" + tcp_address_text(address));
  return accept_first(listeners, count, opening);
}

int connect_tcp(const addrinfo* candidates, const TcpAddress& address, Opening& opening) {
  return connect_patiently(
      [candidates] {
        int error = ECONNREFUSED;
        for (const addrinfo* a = candidates; a != nullptr; a = a->ai_next) {
          const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
          if (fd < 0) {
            error = errno;
            continue;
          }
          if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
          error = errno;
          ::close(fd);
        }
        return -error;
      },
      opening, tcp_address_text(address));
}

int open_tcp(std::string_view text, Opening& opening) {
  TcpAddress address;
  if (!parse_tcp(text, address, opening)) return -1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* candidates = nullptr;
  const int looked_up =
      getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &candidates);
  if (looked_up != 0) {
    return opening.refuse("the host " + address.host +
                          " cannot be found: " + gai_strerror(looked_up));
  }
  const int fd = opening.side == LinkSide::server ? listen_tcp(candidates, address, opening)
                                                  : connect_tcp(candidates, address, opening);
  freeaddrinfo(candidates);
  if (fd >= 0) send_at_once(fd);
  return fd;
}

struct BaudRate {
  unsigned long rate;
  speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool baud_speed(std::string_view text, speed_t& speed) {
  unsigned long rate = 0;
  if (!parse_number(text, ULONG_MAX, rate)) return false;
  for (const BaudRate& entry : kBaudRates) {
    if (entry.rate == rate) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// Raw bytes, 8 data bits, no parity, one stop bit, no flow control. Either
// side lowers its modem lines when it closes the line (HUPCL), so that the
// other side can see the session end. The server's side heeds the carrier
// (no CLOCAL): when it drops, the line hangs up, the server's wait ends as
// the link's end, and its unit starts a fresh server for the next session.
// A line without a carrier signal never drops one, so nothing changes there.
// The handheld's side ignores the carrier, as a terminal on a local line.
bool make_raw(int fd, speed_t speed, LinkSide side) {
  termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL);
  settings.c_cflag |= CS8 | CREAD | HUPCL;
  if (side == LinkSide::handheld) settings.c_cflag |= CLOCAL;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0 &&
         tcsetattr(fd, TCSANOW, &settings) == 0;
}

int open_serial(std::string_view text, Opening& opening) {
  std::string_view device = text;
  speed_t speed = B9600;  // when no rate is named
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    device = text.substr(0, at);
    if (!baud_speed(text.substr(at + 1), speed)) {
      return opening.refuse("\"" + std::string(text.substr(at + 1)) +
                            "\" is not a baud rate (50 to 4000000, such as 9600 or 115200)");
    }
  }
  if (device.empty()) return opening.refuse("no device after serial:");
  const std::string path(device);
  // Non-blocking while opening, so that a line without carrier does not hang
  // the open before CLOCAL is set.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return opening.refuse("there is no device " + path);
    return refuse_path(opening, "cannot open " + path, path, errno);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (!make_raw(fd, speed, opening.side) || flags == -1 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == ENOTTY) return opening.refuse(path + " is not a terminal");
    return opening.refuse("cannot set up " + path, error);
  }
  return fd;
}

// The descriptors a service manager passes start here (sd_listen_fds).
constexpr int kFirstPassedFd = 3;

bool is_listening_socket(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

// The socket a service manager handed over: a connection (Accept=yes), or a
// listening socket (Accept=no) on which one connection is accepted.
int open_passed(int fd, Opening& opening) {
  if (!is_listening_socket(fd)) return fd;
  return accept_one(fd, opening);
}

int open_descriptor(std::string_view value, Opening& opening) {
  if (value.starts_with("fd:")) return open_fd(value.substr(3), opening);
  if (value.starts_with("unix:")) {
    const std::string path(value.substr(5));
    return opening.side == LinkSide::server ? listen_unix(path, opening)
                                            : connect_unix(path, opening);
  }
  if (value.starts_with("tcp:")) return open_tcp(value.substr(4), opening);
  if (value.starts_with("serial:")) return open_serial(value.substr(7), opening);
  return opening.refuse(std::string("not a link; use ") + kTransports);
}

std::unique_ptr<StreamLink> open_passed_link(int passed, const ListenNotice& on_listening) {
  static const WaitNotice no_wait;  // a passed socket is the server's
  Opening opening{LinkSide::server, on_listening, no_wait, ""};
  const int fd = open_passed(passed, opening);
  if (fd >= 0) return std::make_unique<StreamLink>(fd, fd);
  if (ending_signal_arrived()) return std::make_unique<StreamLink>(LINK_ENDED);
  return std::make_unique<StreamLink>(
      LINK_OPEN_FAILED, "KSLINK unset, the socket passed by the service manager (descriptor " +
                            std::to_string(passed) + "): " + opening.reason);
}

}  // namespace

std::string default_link_address() {
  struct stat info;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && stat(runtime, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return std::string("unix:") + runtime + "/" + kSocketName;
  }
  // /tmp is shared: the directory must be ours alone, or another user could
  // put a socket of their own where the handheld side will connect.
  const std::string dir = "/tmp/kesto-" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !owned_privately(info)) {
    return "";
  }
  return "unix:" + dir + "/" + kSocketName;
}

int passed_socket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  unsigned long owner = 0;
  unsigned long count = 0;
  const bool ours = pid != nullptr && fds != nullptr && parse_number(pid, INT_MAX, owner) &&
                    owner == static_cast<unsigned long>(getpid()) &&
                    parse_number(fds, INT_MAX - kFirstPassedFd, count) && count > 0;
  // Whoever they were meant for, they are not meant for a child of ours.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours) return -1;
  const int last = kFirstPassedFd + static_cast<int>(count) - 1;
  for (int fd = kFirstPassedFd; fd <= last; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags != -1) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return fcntl(kFirstPassedFd, F_GETFD) == -1 ? -1 : kFirstPassedFd;
}

std::unique_ptr<StreamLink> open_link(const char* kslink, LinkSide side,
                                      const ListenNotice& on_listening,
                                      const WaitNotice& on_waiting) {
  const bool named = kslink != nullptr && *kslink != '\0';
  if (!named && side == LinkSide::server) {
    if (const int fd = passed_socket(); fd >= 0) return open_passed_link(fd, on_listening);
  }
  const std::string value = named ? std::string(kslink) : default_link_address();
  Opening opening{side, on_listening, on_waiting, ""};
  if (value.empty()) {
    opening.refuse(
        "KSLINK is unset and there is no private directory for the default socket "
        "(XDG_RUNTIME_DIR, or /tmp/kesto-" +
        std::to_string(geteuid()) + " of the user alone)");
    return std::make_unique<StreamLink>(LINK_OPEN_FAILED, opening.reason);
  }
  const int fd = open_descriptor(value, opening);
  if (fd < 0) {
    // A signal that ended the wait for a connection ends the link before it
    // began, with nothing more to say.
    if (ending_signal_arrived()) return std::make_unique<StreamLink>(LINK_ENDED);
    const std::string source = named ? "KSLINK=" : "KSLINK unset, default ";
    return std::make_unique<StreamLink>(LINK_OPEN_FAILED, source + value + ": " + opening.reason,
                                        opening.nobody_listening);
  }
  auto link = std::make_unique<StreamLink>(fd, fd);
  if (opening.lock_fd >= 0) link->hold_lock(opening.lock_fd);
  return link;
}

}  // namespace kesto
