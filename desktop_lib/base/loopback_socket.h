#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kestrovin {

// TCP sockets on 127.0.0.1 and nothing else: where the Desktop bridge listens, and where no
// other machine can reach it.

// A socket listening on 127.0.0.1 at `port` (0: one the kernel picks), with SO_REUSEADDR so
// that the remains of earlier connections do not hold the port (another program listening
// there still does). Failure: "cannot listen on 127.0.0.1:{port}: {os error}", EADDRINUSE
// ("Address already in use") when the port is taken.
[[nodiscard]] Result<UniqueFd> listen_on_loopback(std::uint16_t port, int backlog = 64);

// As `listen_on_loopback`, for a caller that tells a taken port from other failures.
struct ListenFailure {
  int os_error;      // EADDRINUSE when the port is taken
  std::string text;  // `listen_on_loopback`'s
};
[[nodiscard]] std::expected<UniqueFd, ListenFailure> listen_on_loopback_or_errno(std::uint16_t port,
                                                                                 int backlog = 64);

// A socket bound to 127.0.0.1 at a port the kernel picks, that never listens: connecting to
// it is refused, and no other program can take the port while it lives. Failure as above.
[[nodiscard]] Result<UniqueFd> bind_on_loopback();

// A blocking connection to 127.0.0.1:`port`. Failure: "cannot connect to 127.0.0.1:{port}:
// {os error}".
[[nodiscard]] Result<UniqueFd> connect_to_loopback(std::uint16_t port);

// The port `fd` is bound to, or 0.
std::uint16_t bound_port(int fd);

}  // namespace kestrovin
