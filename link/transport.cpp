// The four transports of KSLINK. Each opener gives a connected descriptor or
// -1; open_link turns -1 into the link that fails with LINK_OPEN_FAILED.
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

// What opening a link gives besides its descriptor.
struct Opening {
  int lock_fd = -1;     // the lock on a unix: path, held while the link lives
  std::string problem;  // why the open failed, for the console; "" = no more to say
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

int open_fd(std::string_view number) {
  unsigned long fd = 0;
  if (!parse_number(number, INT_MAX, fd)) return -1;
  if (fcntl(static_cast<int>(fd), F_GETFD) == -1) return -1;
  return static_cast<int>(fd);
}

// Accepts one connection on a non-blocking listener; the listener is closed
// either way. The wait is in poll, so that a signal that ends links ends it
// (see ending_signals.h); -1 then.
int accept_one(int listener) {
  int fd = -1;
  for (;;) {
    pollfd entry{listener, POLLIN, 0};
    if (poll_unless_ended(&entry, 1, -1) < 0) {
      if (errno == EINTR && !ending_signal_arrived()) continue;
      break;
    }
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking connection
    if (fd >= 0 ||
        (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)) {
      break;
    }
  }
  ::close(listener);
  return fd;
}

// Calls attempt (a descriptor, or -errno) until it connects, fails for a
// reason other than "not there yet", or the patience runs out.
template <class Attempt>
int connect_patiently(Attempt attempt) {
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    const int result = attempt();
    if (result >= 0) return result;
    const int error = -result;
    const bool not_yet =
        error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!not_yet || std::chrono::steady_clock::now() >= give_up) return -1;
    std::this_thread::sleep_for(kConnectPause);
  }
}

bool unix_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A socket left by an earlier run is removed; anything else at the path is
// not ours to remove.
bool clear_socket_path(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISSOCK(info.st_mode)) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The lock of a socket path: an advisory lock on PATH.lock, taken before
// anything is done at the path and held for as long as the server lives.
// While one server holds it, a second one on the same path keeps away from
// the first one's socket; a server that has died holds nothing, so its stale
// socket is replaced. The lock's descriptor, or -1 (in_use when another
// server holds the lock).
int lock_socket_path(const std::string& path, bool& in_use) {
  in_use = false;
  const std::string lock_path = path + kLockSuffix;
  const mode_t previous = umask(kOwnerOnlySocketUmask);
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  umask(previous);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR && !ending_signal_arrived());
  if (locked != 0) {
    in_use = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Listens at path, which its lock makes ours, and accepts one connection.
int listen_unix_locked(const std::string& path, const sockaddr_un& address) {
  if (!clear_socket_path(path)) return -1;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  // The socket file is created with the umask's permissions: no moment in
  // which another user could connect.
  const mode_t previous = umask(kOwnerOnlySocketUmask);
  const int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0) {
    ::close(listener);
    return -1;
  }
  struct stat info;
  const bool private_socket =
      lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && owned_privately(info);
  int fd = -1;
  if (private_socket && listen(listener, 1) == 0) {
    fd = accept_one(listener);
  } else {
    ::close(listener);
  }
  // One run serves one link: once connected (or once a signal has ended the
  // wait), nobody else may find the socket.
  unlink(path.c_str());
  return fd;
}

int listen_unix(const std::string& path, Opening& opening) {
  sockaddr_un address;
  if (!unix_address(path, address)) return -1;
  bool in_use = false;
  const int lock = lock_socket_path(path, in_use);
  if (lock < 0) {
    if (in_use) opening.problem = "kesto: another server is already listening at " + path + "\n";
    return -1;
  }
  const int fd = listen_unix_locked(path, address);
  if (fd < 0) {
    ::close(lock);
    return -1;
  }
  opening.lock_fd = lock;
  return fd;
}

int connect_unix(const std::string& path) {
  sockaddr_un address;
  if (!unix_address(path, address)) return -1;
  return connect_patiently([&address] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    return -error;
  });
}

struct TcpAddress {
  std::string host = kDefaultTcpHost;
  std::string port;
};

// PORT, HOST:PORT or [IPv6]:PORT.
bool parse_tcp(std::string_view text, TcpAddress& address) {
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  unsigned long number = 0;
  if (address.host.empty() || !parse_number(port, 65535, number) || number == 0) return false;
  address.port = std::string(port);
  return true;
}

// Small packets go one by one in strict turns; Nagle's delay only slows that.
void send_at_once(int fd) {
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int listen_tcp(const addrinfo* candidates) {
  for (const addrinfo* a = candidates; a != nullptr; a = a->ai_next) {
    const int listener =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (listener < 0) continue;
    const int on = 1;
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        bind(listener, a->ai_addr, a->ai_addrlen) == 0 && listen(listener, 1) == 0) {
      return accept_one(listener);
    }
    ::close(listener);
  }
  return -1;
}

int connect_tcp(const addrinfo* candidates) {
  return connect_patiently([candidates] {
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
  });
}

int open_tcp(std::string_view text, LinkSide side) {
  TcpAddress address;
  if (!parse_tcp(text, address)) return -1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* candidates = nullptr;
  if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &candidates) != 0) return -1;
  const int fd = side == LinkSide::server ? listen_tcp(candidates) : connect_tcp(candidates);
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

// Raw bytes, 8 data bits, no parity, one stop bit, no modem control.
bool make_raw(int fd, speed_t speed) {
  termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0 &&
         tcsetattr(fd, TCSANOW, &settings) == 0;
}

int open_serial(std::string_view text) {
  std::string_view device = text;
  speed_t speed = B9600;  // when no rate is named
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    device = text.substr(0, at);
    if (!baud_speed(text.substr(at + 1), speed)) return -1;
  }
  if (device.empty()) return -1;
  // Non-blocking while opening, so that a line without carrier does not hang
  // the open before CLOCAL is set.
  const int fd = open(std::string(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (!make_raw(fd, speed) || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_descriptor(std::string_view value, LinkSide side, Opening& opening) {
  if (value.starts_with("fd:")) return open_fd(value.substr(3));
  if (value.starts_with("unix:")) {
    const std::string path(value.substr(5));
    return side == LinkSide::server ? listen_unix(path, opening) : connect_unix(path);
  }
  if (value.starts_with("tcp:")) return open_tcp(value.substr(4), side);
  if (value.starts_with("serial:")) return open_serial(value.substr(7));
  return -1;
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

std::unique_ptr<StreamLink> open_link(const char* kslink, LinkSide side) {
  const std::string value = kslink != nullptr ? std::string(kslink) : default_link_address();
  Opening opening;
  const int fd = open_descriptor(value, side, opening);
  if (fd < 0) {
    // A signal that ended the wait for a connection ends the link before it began.
    return std::make_unique<StreamLink>(ending_signal_arrived() ? LINK_ENDED : LINK_OPEN_FAILED,
                                        opening.problem);
  }
  auto link = std::make_unique<StreamLink>(fd, fd);
  if (opening.lock_fd >= 0) link->hold_lock(opening.lock_fd);
  return link;
}

}  // namespace kesto
