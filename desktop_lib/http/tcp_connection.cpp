#include "http/tcp_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

// What is left of the time until `deadline`, never less than nothing.
milliseconds time_left(SteadyTime deadline) {
  return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds(0));
}

// One name lookup handed to libc's asynchronous resolver. The resolver works on it in a
// thread of its own and reads the name, the service and the hints until it is done.
struct Lookup {
  std::string name;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

// What the resolver gives for `name`, waited for at most `limit`: getaddrinfo itself has no
// time limit, and a resolver that does not answer would hold the exchange. Failure: the
// resolver's code, or 0 when the limit passed first.
std::expected<addrinfo*, int> lookup_within(std::string name, std::uint16_t port,
                                            milliseconds limit) {
  auto lookup = std::make_unique<Lookup>();
  lookup->name = std::move(name);
  lookup->service = std::to_string(port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (const int code = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); code != 0) {
    return std::unexpected(code);
  }
  const SteadyTime deadline = Clock::now() + limit;
  int code = 0;
  while ((code = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
    const milliseconds left = time_left(deadline);
    if (left.count() == 0) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{.tv_sec = seconds.count(),
                        .tv_nsec = std::chrono::nanoseconds(left - seconds).count()};
    // Returns when the lookup is done, the wait is over or a signal came: gai_error tells.
    static_cast<void>(::gai_suspend(list, 1, &wait));
  }
  if (code == EAI_INPROGRESS) {
    const int cancelled = ::gai_cancel(&lookup->request);
    if (cancelled == EAI_CANCELED) return std::unexpected(0);
    // The resolver is still at work on it: the lookup must outlive this call, and is left
    // to it (a few hundred bytes, once per abandoned redirect).
    if (cancelled == EAI_NOTCANCELED) {
      static_cast<void>(lookup.release());
      return std::unexpected(0);
    }
    code = ::gai_error(&lookup->request);  // it ended after all
  }
  if (code != 0) return std::unexpected(code);
  return lookup->request.ar_result;
}

// The addresses of `host`: the literal itself, or what the resolver gives for a name
// within `limit`.
std::expected<std::vector<Endpoint>, TcpConnectError> resolve(std::string_view host,
                                                              std::uint16_t port,
                                                              milliseconds limit) {
  if (auto literal = literal_endpoint(host, port)) return std::vector<Endpoint>{*literal};
  const std::expected<addrinfo*, int> looked_up = lookup_within(std::string(host), port, limit);
  if (!looked_up) {
    return std::unexpected(TcpConnectError{TcpConnectError::Stage::kResolve, looked_up.error()});
  }
  addrinfo* found = *looked_up;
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
  if (stage == Stage::kConnect) return os_error_text(code);
  return code == 0 ? std::string("name resolution timed out") : std::string(::gai_strerror(code));
}

std::expected<TcpConnection, TcpConnectError> TcpConnection::open(std::string_view host,
                                                                  std::uint16_t port,
                                                                  milliseconds limit,
                                                                  SteadyTime deadline) {
  auto endpoints = resolve(host, port, std::min(limit, time_left(deadline)));
  if (!endpoints) return std::unexpected(endpoints.error());
  TcpConnectError last{TcpConnectError::Stage::kConnect, ECONNREFUSED};
  for (const Endpoint& e : *endpoints) {
    auto fd = connect_one(e, std::min(limit, time_left(deadline)));
    if (fd) return TcpConnection(*fd);
    last.code = fd.error();
  }
  return std::unexpected(last);
}

std::expected<void, int> TcpConnection::send_all(std::string_view bytes, SteadyTime deadline) {
  return write_all(fd_.get(), bytes, deadline, WriteCall::kSend);
}

std::expected<std::size_t, int> TcpConnection::receive_some(char* buffer, std::size_t size,
                                                            milliseconds limit, Expect expect) {
  bool wait = expect == Expect::kLater;
  for (;;) {
    if (wait) {
      const auto ready = wait_for(fd_.get(), POLLIN, limit);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(ETIMEDOUT);
    }
    const ssize_t got = ::recv(fd_.get(), buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    wait = true;
  }
}

}  // namespace kestrovin
