#pragma once

#include <optional>
#include <string>

namespace kestrovin {

// What went wrong in an HTTP exchange, before a usable response head was in.
enum class HttpErrorKind {
  kBadUrl,            // the URL cannot be parsed, or a redirect location cannot be resolved
  kConnectionFailed,  // no TCP connection (refused, unreachable, connect time limit)
  kTooManyRedirects,  // a redirect response after the last redirect allowed
  kBadStatus,         // a malformed status line
  kBadHeader,         // a request header value not allowed, or a malformed response header
  kNetworkError,      // sending or receiving failed, the read time limit included
};

// The kind's own words, e.g. "Connection Failed".
const char* http_error_kind_name(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind;
  std::optional<std::string> url;  // serialised URL; absent for failures found before connecting
  std::string detail;              // may be empty
  std::optional<int> os_error;     // the errno behind the failure, if any
  // Why a redirect's location cannot be followed, in the URL parser's words, which may quote
  // the location; empty for every other failure.
  std::string location_fault = {};

  // "{url}: {Kind}: {detail}: {location fault}: {os cause}", each part left out when absent.
  std::string description() const;
  // The description without what the request or the peer chose, the URL and the location
  // fault: "{Kind}: {detail}: {os cause}".
  std::string description_without_addresses() const;
};

}  // namespace kestrovin
