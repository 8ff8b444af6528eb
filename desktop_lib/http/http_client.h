#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_stream.h"
#include "base/result.h"
#include "http/http_error.h"
#include "http/http_request.h"
#include "http/response_source.h"

namespace kestrovin {

struct HttpLimits {
  std::chrono::milliseconds connect;  // resolving a host name, then each address to connect
  std::chrono::milliseconds read;     // each wait for incoming data
  // The whole exchange, redirects and the body included: no wait goes past its end, and a
  // wait it cuts short fails as the limit of that wait would.
  std::chrono::milliseconds exchange;
};

// The largest response body `HttpResponse::read_body` accepts.
inline constexpr std::size_t kMaxBodyBytes = 10485760;
// The redirect response that fails an exchange: the four before it are followed.
inline constexpr int kRedirectLimit = 5;

// A final response whose status line and headers are in. Its body stays on the connection
// until `read_body` takes it; the connection closes when the object dies.
class HttpResponse {
 public:
  struct State;  // the connection and the parser, defined with the client
  explicit HttpResponse(std::unique_ptr<State> state);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The serialised URL that gave this response (the last one after redirects).
  const std::string& url() const;
  // The header's value (the first one when repeated), or nullopt.
  std::optional<std::string> header(std::string_view name) const;

  // "{url}: status code {status}", then " (redirected from {first url})" when redirects
  // were followed.
  std::string status_description() const;
  // "status code {status}": the description without the URLs.
  std::string status_text() const;

  // The whole body, as delimited by Content-Length, chunked coding or the end of the
  // connection, at most `kMaxBodyBytes`. Failure: why it could not be read (no URL, no
  // prefix). Call at most once.
  [[nodiscard]] Result<std::string> read_body();

 private:
  std::unique_ptr<State> state_;
};

// Sends `request` on a fresh connection (never through a proxy) and gives the final
// response once its head is in. A connection whose other end is on the loopback carries
// nothing unless the kernel says that end is held by this user or root (else a
// kConnectionFailed naming its owner); interim responses (1xx but 101) before it are skipped.
// Redirects (300-398 with Location) are followed on new connections: 301, 302 and 303 as
// GET, 307 and 308 only for a GET; a followed redirect drops the body and the
// Authorization header. Failure: the HttpError that stopped it.
[[nodiscard]] std::expected<HttpResponse, HttpError> http_send(HttpRequest request,
                                                               HttpLimits limits);

// Reads a response from `source` as `http_send` reads one from its connection, `url`
// standing for where it came from: interim responses skipped, each read under the read
// limit and all of them under the exchange limit. Failure: the HttpError that stopped it.
[[nodiscard]] std::expected<HttpResponse, HttpError> read_http_response(
    std::unique_ptr<ResponseSource> source, std::string url, HttpLimits limits);

}  // namespace kestrovin
