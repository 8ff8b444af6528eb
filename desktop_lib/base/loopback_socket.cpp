#include "base/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "base/os_error.h"

namespace kestrovin {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string failure_text(const char* what, std::uint16_t port, int error_number) {
  return std::string(what) + " 127.0.0.1:" + std::to_string(port) + ": " +
         os_error_text(error_number);
}

std::unexpected<std::string> failed(const char* what, std::uint16_t port) {
  return fail(failure_text(what, port, errno));
}

std::unexpected<ListenFailure> listen_failed(std::uint16_t port) {
  const int error_number = errno;
  return std::unexpected(
      ListenFailure{error_number, failure_text("cannot listen on", port, error_number)});
}

enum class Reuse { kRemainsOnly, kNothing };

// Bound, not yet listening. SO_REUSEADDR would also let another socket with it bind the
// same port while neither listens: a socket that must keep the port does without.
std::expected<UniqueFd, ListenFailure> bound(std::uint16_t port, Reuse reuse) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  const sockaddr_in address = loopback(port);
  if (!fd ||
      (reuse == Reuse::kRemainsOnly &&
       ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return listen_failed(port);
  }
  return fd;
}

Result<UniqueFd> text_only(std::expected<UniqueFd, ListenFailure> fd) {
  if (!fd) return fail(std::move(fd.error().text));
  return std::move(*fd);
}

}  // namespace

std::expected<UniqueFd, ListenFailure> listen_on_loopback_or_errno(std::uint16_t port,
                                                                   int backlog) {
  std::expected<UniqueFd, ListenFailure> fd = bound(port, Reuse::kRemainsOnly);
  if (fd && ::listen(fd->get(), backlog) != 0) return listen_failed(port);
  return fd;
}

Result<UniqueFd> listen_on_loopback(std::uint16_t port, int backlog) {
  return text_only(listen_on_loopback_or_errno(port, backlog));
}

Result<UniqueFd> bind_on_loopback() { return text_only(bound(0, Reuse::kNothing)); }

Result<UniqueFd> connect_to_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (!fd ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failed("cannot connect to", port);
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace kestrovin
