#include "desktop_app/door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/ascii.h"
#include "base/loopback_socket.h"
#include "base/os_error.h"
#include "base/socket_owner.h"
#include "base/text.h"
#include "desktop_app/token_check.h"

namespace kestrovin {
namespace {

std::unexpected<Refused> refuse(Refusal refusal, std::string reason) {
  return std::unexpected(Refused{refusal, std::move(reason)});
}

// A header's value as a reason may show it: on one line, in quotes.
std::string quoted(std::string_view value) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about "\"" + text at -O3.
  std::string text = "\"";
  text += printable_line(value);
  text += '"';
  return text;
}

// True when `fd` is bound to 127.0.0.1 itself. Other loopback addresses are refused too:
// a service that listens on one of them, or on every address, has strayed from the one
// address where the host looks for it and no other machine reaches it.
std::expected<bool, int> arrived_on_127_0_0_1(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return std::unexpected(errno);
  }
  if (local.ss_family != AF_INET) return false;
  return reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

}  // namespace

std::expected<void, Refused> check_connection(int fd) {
  const std::expected<bool, int> on_loopback = arrived_on_127_0_0_1(fd);
  if (!on_loopback) {
    return refuse(Refusal::kFailure,
                  "the connection cannot be examined: " + os_error_text(on_loopback.error()));
  }
  if (!*on_loopback) {
    const std::string local = local_address_text(fd);
    return refuse(Refusal::kAddress, "the connection arrived on " +
                                         (local.empty() ? "a socket that is not TCP/IP" : local) +
                                         ", not on 127.0.0.1");
  }
  if (Result<void> own = check_peer_is_own(fd); !own) {
    return refuse(Refusal::kPeer, std::move(own.error()));
  }
  return {};
}

std::expected<void, Refused> check_host_header(std::optional<std::string_view> host,
                                               std::uint16_t port) {
  if (!host) return refuse(Refusal::kHost, "the request has no Host header");
  const std::string_view value = trim_header_value(*host);
  std::string suffix = ":";
  suffix += std::to_string(port);
  if (value.ends_with(suffix)) {
    const std::string_view name = value.substr(0, value.size() - suffix.size());
    if (name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost")) return {};
  }
  return refuse(Refusal::kHost, "the Host header names " + quoted(value) + ", not 127.0.0.1" +
                                    suffix + " or localhost" + suffix);
}

std::expected<void, Refused> check_request(int fd, const DoorHeaders& headers, TokenRule rule,
                                           const Env& env) {
  if (std::expected<void, Refused> connection = check_connection(fd); !connection) {
    return connection;
  }
  if (std::expected<void, Refused> host = check_host_header(headers.host, bound_port(fd)); !host) {
    return host;
  }
  if (headers.origin) {
    return refuse(Refusal::kOrigin, "the request carries an Origin header: " +
                                        quoted(trim_header_value(*headers.origin)));
  }
  if (rule == TokenRule::kNeeded) {
    if (Result<void> token = check_bearer_token(headers.authorization, env); !token) {
      return refuse(Refusal::kToken, std::move(token.error()));
    }
  }
  return {};
}

}  // namespace kestrovin
