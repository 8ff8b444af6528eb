#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"

namespace kestrovin {

// The door of the Desktop bridge: what the application's loopback HTTP service checks
// before it serves a caller, so that only this user's own programs get in. Any local user
// can connect to 127.0.0.1, and any web page can make the browser send a request there:
// the kernel tells who holds the other end, and a web page's request gives itself away by
// its Host (a DNS name rebound to 127.0.0.1) or its Origin.

// Why the door refused. The values are those of the C interface's kestrovin_refusal.
enum class Refusal {
  kAddress = 1,  // the connection did not arrive on 127.0.0.1
  kPeer = 2,     // the other end belongs to another user, or who holds it cannot be told
  kHost = 3,     // the Host header names another server
  kOrigin = 4,   // the request carries an Origin header
  kToken = 5,    // no bearer token, or not the stored one
  kFailure = 6,  // the connection cannot be examined at all
};

struct Refused {
  Refusal refusal;
  std::string reason;  // for the application's log; never holds the token
};

// Whether the route asked for needs the bearer token.
enum class TokenRule { kNotNeeded, kNeeded };

// The headers of one request that the door reads: each value without its name, nullopt
// when the request does not carry it.
struct DoorHeaders {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
};

// Success when the accepted connection `fd` arrived on 127.0.0.1 and the socket at its
// other end belongs to this user or root (`check_peer_is_own`, as the host checks the
// bridge). Refusals: kAddress "the connection arrived on {address}, not on 127.0.0.1";
// kPeer, with `check_peer_is_own`'s text; kFailure "the connection cannot be examined: {os
// error}".
[[nodiscard]] std::expected<void, Refused> check_connection(int fd);

// Success when `host` (white space at its ends ignored) is "127.0.0.1:{port}" or
// "localhost:{port}", the name compared without regard to case. Refusal: kHost, "the
// request has no Host header" or "the Host header names \"{host}\", not 127.0.0.1:{port} or
// localhost:{port}".
[[nodiscard]] std::expected<void, Refused> check_host_header(std::optional<std::string_view> host,
                                                             std::uint16_t port);

// Every check for one request on `fd`, in this order: `check_connection`, the Host header
// against the port the connection arrived on, no Origin header (kOrigin, "the request
// carries an Origin header: \"{origin}\""), and with `TokenRule::kNeeded`
// `check_bearer_token` (kToken, with its text). The first refusal is the answer.
[[nodiscard]] std::expected<void, Refused> check_request(int fd, const DoorHeaders& headers,
                                                         TokenRule rule, const Env& env);

}  // namespace kestrovin
