#include "http/tcp_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "base/os_error.h"

namespace kestrovin {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One address to try, in the form connect() takes.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Polls `fd` for `events` until one is ready or `limit` has passed (no limit: nullopt).
// Gives whether one is ready, or the errno of poll.
std::expected<bool, int> wait_for(int fd, short events, std::optional<milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  return wait_until_ready(fd, events, deadline);
}

std::optional<Endpoint> literal_endpoint(std::string_view host, std::uint16_t port) {
  Endpoint e;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string text(host.substr(1, host.size() - 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.address);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    e.length = sizeof(sockaddr_in6);
    return e;
  }
  const std::string text(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&e.address);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  e.length = sizeof(sockaddr_in);
  return e;
}

// The addresses of `host`: the literal itself, or what the resolver gives for a name.
std::expected<std::vector<Endpoint>, TcpConnectError> resolve(std::string_view host,
                                                              std::uint16_t port) {
  if (auto literal = literal_endpoint(host, port)) return std::vector<Endpoint>{*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  const int code = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (code != 0) return std::unexpected(TcpConnectError{TcpConnectError::Stage::kResolve, code});
  std::vector<Endpoint> endpoints;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Endpoint e;
    std::memcpy(&e.address, a->ai_addr, a->ai_addrlen);
    e.length = a->ai_addrlen;
    endpoints.push_back(e);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

// A connected non-blocking socket to `e`, or the errno of the failure.
std::expected<int, int> connect_one(const Endpoint& e, milliseconds limit) {
  const int fd = ::socket(e.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  const auto* address = reinterpret_cast<const sockaddr*>(&e.address);
  int error = 0;
  if (::connect(fd, address, e.length) != 0) {
    error = errno;
    // On the loopback the handshake is usually over when connect returns: asked again, it
    // says so (EISCONN) or gives the failure, and only a connection still being made needs
    // waiting for.
    if (error == EINPROGRESS) error = ::connect(fd, address, e.length) == 0 ? 0 : errno;
    if (error == EISCONN) error = 0;
    if (error == EALREADY || error == EINPROGRESS) {
      const auto ready = wait_for(fd, POLLOUT, limit);
      if (!ready) {
        error = ready.error();
      } else if (!*ready) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

}  // namespace

std::string TcpConnectError::message() const {
  return stage == Stage::kResolve ? std::string(::gai_strerror(code)) : os_error_text(code);
}

std::expected<TcpConnection, TcpConnectError> TcpConnection::open(std::string_view host,
                                                                  std::uint16_t port,
                                                                  milliseconds limit) {
  auto endpoints = resolve(host, port);
  if (!endpoints) return std::unexpected(endpoints.error());
  TcpConnectError last{TcpConnectError::Stage::kConnect, ECONNREFUSED};
  for (const Endpoint& e : *endpoints) {
    auto fd = connect_one(e, limit);
    if (fd) return TcpConnection(*fd);
    last.code = fd.error();
  }
  return std::unexpected(last);
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> TcpConnection::send_all(std::string_view bytes) {
  // Writing has no time limit: the peer decides when it takes the rest.
  return write_all(fd_, bytes, std::nullopt, WriteCall::kSend);
}

std::expected<std::size_t, int> TcpConnection::receive_some(char* buffer, std::size_t size,
                                                            milliseconds limit, Expect expect) {
  bool wait = expect == Expect::kLater;
  for (;;) {
    if (wait) {
      const auto ready = wait_for(fd_, POLLIN, limit);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(ETIMEDOUT);
    }
    const ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    wait = true;
  }
}

}  // namespace kestrovin
