#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// A parsed "http:" URL, as the WHATWG URL Standard parses and serialises it. Other
// schemes, and hosts that would need IDNA (non-ASCII), are not supported.
struct Url {
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;                     // serialised host: domain, dotted IPv4, or [IPv6]
  std::optional<std::uint16_t> port;    // nullopt for the default port 80
  std::string path;                     // serialised path, always beginning with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The whole serialised URL, e.g. "http://127.0.0.1:37421/status".
  std::string href() const;
  // What the request line carries: path, then "?" and the query when there is one.
  std::string request_target() const;
  // The Host header value: host, then ":" and the port unless it is the default.
  std::string host_header() const;
  // The port to connect to (80 when none is given).
  std::uint16_t port_or_default() const { return port.value_or(80); }
};

// Parses `input` against `base` (nullptr: no base). Failure: a short description of why
// the input is not a URL, e.g. "invalid port number" (the caller adds its own context).
// Text is read as UTF-8 bytes: each byte above 0x7F in a path, query, fragment or userinfo
// is percent-encoded on its own, so even input that is not valid UTF-8 stays a valid URL.
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace kestrovin
