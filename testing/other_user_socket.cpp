#include "testing/other_user_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "base/loopback_socket.h"

namespace kestrovin::testing {
namespace {

constexpr int kWaitMs = 20000;

// Reads exactly `size` bytes from `fd` within the wait; false when they do not come.
bool read_exactly(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void tell(int fd, const void* what, std::size_t size) {
  if (::write(fd, what, size) != static_cast<ssize_t>(size)) ::_exit(3);
}

// In the child: becomes the other user for good, then opens its socket.
void become_other_user() {
  const gid_t gid = OtherUserSocket::kUid;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(OtherUserSocket::kUid, OtherUserSocket::kUid, OtherUserSocket::kUid) != 0) {
    ::_exit(2);
  }
}

[[noreturn]] void serve(int report) {
  Result<UniqueFd> listening = listen_on_loopback(0, 16);
  if (!listening) ::_exit(4);
  const int listener = listening->get();
  const std::uint16_t port = bound_port(listener);
  tell(report, &port, sizeof port);
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::size_t total = 0;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(connection, buffer, sizeof buffer)) > 0)
      total += static_cast<std::size_t>(got);
    ::close(connection);
    tell(report, &total, sizeof total);
  }
}

[[noreturn]] void hold_connection(int report, std::uint16_t to) {
  Result<UniqueFd> connection = connect_to_loopback(to);
  if (!connection) ::_exit(4);
  const std::uint16_t port = bound_port(connection->get());
  tell(report, &port, sizeof port);
  for (;;) ::pause();
}

std::optional<std::pair<pid_t, int>> start_child(const std::function<void(int)>& body) {
  if (::geteuid() != 0) return std::nullopt;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    become_other_user();
    body(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  return std::pair{pid, pipe_fds[0]};
}

}  // namespace

std::optional<OtherUserSocket> OtherUserSocket::listen() {
  const auto child = start_child([](int report) { serve(report); });
  if (!child) return std::nullopt;
  OtherUserSocket socket(child->first, child->second);
  if (!read_exactly(socket.report_, &socket.port_, sizeof socket.port_)) return std::nullopt;
  return socket;
}

std::optional<OtherUserSocket> OtherUserSocket::connect_to(std::uint16_t port) {
  const auto child = start_child([port](int report) { hold_connection(report, port); });
  if (!child) return std::nullopt;
  OtherUserSocket socket(child->first, child->second);
  if (!read_exactly(socket.report_, &socket.port_, sizeof socket.port_)) return std::nullopt;
  return socket;
}

OtherUserSocket::OtherUserSocket(OtherUserSocket&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      report_(std::exchange(other.report_, -1)),
      port_(other.port_) {}

OtherUserSocket::~OtherUserSocket() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (report_ >= 0) ::close(report_);
}

std::vector<std::size_t> OtherUserSocket::closed_connections(std::size_t count) {
  std::vector<std::size_t> sizes;
  std::size_t size = 0;
  while (sizes.size() < count && read_exactly(report_, &size, sizeof size)) sizes.push_back(size);
  return sizes;
}

}  // namespace kestrovin::testing
