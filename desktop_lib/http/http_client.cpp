#include "http/http_client.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/os_error.h"
#include "base/socket_owner.h"
#include "http/tcp_connection.h"
#include "url/url.h"

namespace kestrovin {
namespace {

namespace http = boost::beast::http;
using Parser = http::response_parser<http::string_body>;
using boost::beast::error_code;

using std::chrono::milliseconds;

constexpr std::size_t kReceiveChunk = 64 * 1024;
// The longest response head the parser takes (Beast's own default).
constexpr std::size_t kMaxHeadBytes = 8192;

bool is_redirect_status(int status) { return status >= 300 && status <= 398; }

// A response that only announces the final one (100 Continue, 103 Early Hints...). 101
// is final: it ends HTTP on the connection.
bool is_interim_status(int status) { return status >= 100 && status <= 199 && status != 101; }

}  // namespace

struct HttpResponse::State {
  State(std::unique_ptr<ResponseSource> s, std::string u, milliseconds read, SteadyTime end)
      : source(std::move(s)), url(std::move(u)), read_limit(read), deadline(end) {
    start_head();
  }

  // A fresh parser for the next response head on the connection.
  void start_head() {
    parser.emplace();
    // Not eager while the head comes in: an eager parser would step over a Content-Length
    // above the limit and go on reading the body.
    parser->eager(false);
    parser->body_limit(std::uint64_t{kMaxBodyBytes});
    parser->header_limit(std::uint32_t{kMaxHeadBytes});
    consumed = 0;
  }

  std::unique_ptr<ResponseSource> source;
  std::optional<Parser> parser;  // one per response head; Beast's parser cannot be reset
  std::string url;
  std::optional<std::string> redirected_from;
  milliseconds read_limit;
  SteadyTime deadline;       // the end of the whole exchange
  std::string pending;       // received bytes the parser has not taken yet, from `taken` on
  std::size_t taken = 0;     // bytes of `pending` the parser took with the final head
  std::size_t consumed = 0;  // bytes the current parser has taken
  error_code body_error;     // a failure in body bytes that came in with the head
  bool body_taken = false;
};

namespace {

using State = HttpResponse::State;

// What one read from the connection gave.
struct Received {
  std::size_t count = 0;  // 0: the peer closed its side
  int error = 0;          // errno, ETIMEDOUT for the read time limit
};

using Expect = ResponseSource::Expect;

// How long the next wait may last: the read limit, and never past the end of the exchange
// (nothing left: ETIMEDOUT).
std::expected<milliseconds, int> wait_limit(const State& s) {
  const auto left = std::chrono::ceil<milliseconds>(s.deadline - std::chrono::steady_clock::now());
  if (left <= milliseconds(0)) return std::unexpected(ETIMEDOUT);
  return std::min(s.read_limit, left);
}

// Receives into the pending bytes, straight after those already there.
Received receive(State& s, Expect expect = Expect::kLater) {
  const auto limit = wait_limit(s);
  if (!limit) return {0, limit.error()};
  Received r;
  const std::size_t before = s.pending.size();
  // Not zero-filled: only the bytes received are kept.
  s.pending.resize_and_overwrite(before + kReceiveChunk, [&](char* bytes, std::size_t) {
    auto got = s.source->receive_some(bytes + before, kReceiveChunk, *limit, expect);
    if (got) r.count = *got;
    if (!got) r.error = got.error();
    return before + r.count;
  });
  return r;
}

// Gives the parser every pending byte it takes. A clear code means it is done, has its
// head, or waits for more bytes.
error_code feed(State& s) {
  error_code ec;
  while (!s.parser->is_done() && !s.pending.empty()) {
    const std::size_t used = s.parser->put(boost::asio::buffer(s.pending), ec);
    s.pending.erase(0, used);
    s.consumed += used;
    if (ec == http::error::need_more) return {};
    if (ec) return ec;
    if (used == 0) break;
  }
  return {};
}

HttpError head_error(const State& s, HttpErrorKind kind, std::string detail, int os_error = 0) {
  HttpError e{kind, s.url, std::move(detail), std::nullopt};
  if (os_error != 0) e.os_error = os_error;
  return e;
}

// A parser failure before the head was complete. The parser takes nothing until the status
// line is whole, so bytes taken mean the failure lies in the headers.
HttpError malformed_head(const State& s, const error_code& ec) {
  if (s.consumed == 0 && ec != http::error::header_limit) {
    return head_error(s, HttpErrorKind::kBadStatus, "invalid status line (" + ec.message() + ")");
  }
  return head_error(s, HttpErrorKind::kBadHeader, "invalid response header (" + ec.message() + ")");
}

HttpError read_failure(const State& s, const Received& r) {
  if (r.error == ETIMEDOUT)
    return head_error(s, HttpErrorKind::kNetworkError, "timed out reading response");
  return head_error(s, HttpErrorKind::kNetworkError, "Receive error", r.error);
}

// Gives the parser the first `size` pending bytes: a whole head, or all there is of one;
// `used` is how many it took. A clear code means it has the head, or wants more bytes.
error_code feed_head(State& s, std::size_t size, std::size_t& used) {
  error_code ec;
  used = s.parser->put(boost::asio::buffer(s.pending.data(), size), ec);
  s.consumed += used;
  return ec == http::error::need_more ? error_code{} : ec;
}

// Reads until the status line and headers of the final response are in. An interim
// response has no body: it is complete at the end of its head, and the next head follows.
// The parser is given each head whole, up to its empty line, and nothing after it: given a
// head in pieces, or with more behind it, it finds some faults early and others only at
// the end, and the outcome would depend on how the bytes happened to arrive.
std::expected<void, HttpError> read_head(State& s) {
  constexpr std::string_view kEndOfHead = "\r\n\r\n";
  bool closed = false;
  for (;;) {
    const std::size_t end = s.pending.find(kEndOfHead);
    if (end != std::string::npos && end + kEndOfHead.size() <= kMaxHeadBytes) {
      std::size_t used = 0;
      const error_code ec = feed_head(s, end + kEndOfHead.size(), used);
      if (s.parser->is_header_done() &&
          is_interim_status(static_cast<int>(s.parser->get().result_int()))) {
        s.pending.erase(0, used);
        s.start_head();
        continue;
      }
      if (s.parser->is_header_done()) {
        // Left in place: the body that came with the head is taken from behind it, not
        // moved to the front first (for a large answer, most of a receive buffer).
        s.taken = used;
        s.body_error = ec;  // the body's own failure, reported only if the body is read
        s.parser->eager(true);
        return {};
      }
      if (ec) return std::unexpected(malformed_head(s, ec));
      // A whole head that the parser wants more of: too short for a status line.
      return std::unexpected(
          head_error(s, HttpErrorKind::kBadStatus, "invalid status line (too short)"));
    }
    if (end != std::string::npos || s.pending.size() >= kMaxHeadBytes) {
      return std::unexpected(malformed_head(s, http::error::header_limit));
    }
    if (closed) {
      std::size_t used = 0;
      if (const error_code ec = feed_head(s, s.pending.size(), used)) {
        return std::unexpected(malformed_head(s, ec));
      }
      return std::unexpected(head_error(s, HttpErrorKind::kNetworkError,
                                        "connection closed before the response head was complete"));
    }
    const Received r = receive(s);
    if (r.error != 0) return std::unexpected(read_failure(s, r));
    if (r.count == 0) closed = true;
  }
}

std::string body_failure(const error_code& ec) {
  if (ec == http::error::body_limit) {
    return "response body too big (more than " + std::to_string(kMaxBodyBytes) + " bytes)";
  }
  return "malformed response body (" + ec.message() + ")";
}

// The failure of a read inside the body.
std::string body_read_failure(int error) {
  if (error == ETIMEDOUT) return "timed out reading response body";
  return "error reading response body: " + os_error_text(error);
}

// A body whose length the head announced (within the limit, or the parser would have
// refused it): what the parser took with the head, then the rest read straight into a
// string of the full size, past the parser, so that it is neither zero-filled first nor
// copied on its way, and a body already there takes one read.
Result<std::string> read_sized_body(State& s, std::size_t length) {
  std::string body = std::move(s.parser->get().body());
  std::size_t have = body.size();
  // Not zero-filled: the bytes received and read below fill it whole. (The length is given
  // back as it is: when it grows the string, this library passes the new capacity.)
  body.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  const std::size_t pending = std::min(length - have, s.pending.size() - s.taken);
  std::memcpy(body.data() + have, s.pending.data() + s.taken, pending);
  have += pending;
  s.pending.clear();
  s.taken = 0;
  while (have < length) {
    const auto limit = wait_limit(s);
    if (!limit) return fail(body_read_failure(limit.error()));
    auto got = s.source->receive_some(body.data() + have, length - have, *limit, Expect::kNow);
    if (!got) return fail(body_read_failure(got.error()));
    if (*got == 0) return fail("connection closed before the end of the response body");
    have += *got;
  }
  return body;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return static_cast<int>(state_->parser->get().result_int()); }

const std::string& HttpResponse::url() const { return state_->url; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto& fields = state_->parser->get();
  const auto it = fields.find(boost::beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value().data(), it->value().size());
}

std::string HttpResponse::status_text() const { return "status code " + std::to_string(status()); }

std::string HttpResponse::status_description() const {
  std::string text = state_->url + ": " + status_text();
  if (state_->redirected_from) text += " (redirected from " + *state_->redirected_from + ")";
  return text;
}

Result<std::string> HttpResponse::read_body() {
  State& s = *state_;
  if (s.body_taken) return fail("response body already read");
  s.body_taken = true;
  if (s.body_error) return fail(body_failure(s.body_error));
  if (const auto length = s.parser->content_length();
      length && !s.parser->is_done() && !s.parser->chunked()) {
    return read_sized_body(s, static_cast<std::size_t>(*length));
  }
  s.pending.erase(0, s.taken);
  s.taken = 0;
  for (;;) {
    error_code ec = feed(s);
    if (ec) return fail(body_failure(ec));
    if (s.parser->is_done()) return std::move(s.parser->get().body());
    const Received r = receive(s, Expect::kNow);
    if (r.error != 0) return fail(body_read_failure(r.error));
    if (r.count == 0) {
      // The end of the connection ends a body sent without length or chunks, and only it.
      s.parser->put_eof(ec);
      if (ec) return fail("connection closed before the end of the response body");
    }
  }
}

namespace {

// Reads the final response's head from `source`.
std::expected<std::unique_ptr<State>, HttpError> receive_response(
    std::unique_ptr<ResponseSource> source, std::string url, milliseconds read_limit,
    SteadyTime deadline) {
  auto state = std::make_unique<State>(std::move(source), std::move(url), read_limit, deadline);
  if (auto head = read_head(*state); !head) return std::unexpected(head.error());
  return state;
}

// Connects, sends `request` to `url` and reads the final response's head.
std::expected<std::unique_ptr<State>, HttpError> exchange_once(const HttpRequest& request,
                                                               const Url& url, HttpLimits limits,
                                                               SteadyTime deadline) {
  std::string href = url.href();
  auto connection = TcpConnection::open(url.host, url.port_or_default(), limits.connect, deadline);
  if (!connection) {
    const TcpConnectError& e = connection.error();
    if (e.stage == TcpConnectError::Stage::kResolve) {
      return std::unexpected(HttpError{HttpErrorKind::kConnectionFailed, std::move(href),
                                       "Dns error: " + e.message(), std::nullopt});
    }
    return std::unexpected(
        HttpError{HttpErrorKind::kConnectionFailed, std::move(href), "Connect error", e.code});
  }
  // Any local user may listen on a loopback port: nothing goes to one held by another.
  if (Result<void> own = check_peer_is_own(connection->native_handle()); !own) {
    return std::unexpected(HttpError{HttpErrorKind::kConnectionFailed, std::move(href),
                                     std::move(own.error()), std::nullopt});
  }
  if (auto sent = connection->send_all(format_request(request, url), deadline); !sent) {
    return std::unexpected(
        HttpError{HttpErrorKind::kNetworkError, std::move(href), "Send error", sent.error()});
  }
  return receive_response(std::make_unique<TcpConnection>(std::move(*connection)), std::move(href),
                          limits.read, deadline);
}

bool is_authorization(const HttpHeader& h) {
  return equals_ignoring_ascii_case(h.name, "authorization");
}

// Where a redirect response sends the exchange: nullopt when it is not to be followed.
std::expected<std::optional<Url>, HttpError> redirect_target(const HttpResponse& response,
                                                             const Url& current,
                                                             HttpMethod method) {
  const int status = response.status();
  const bool follows = status == 301 || status == 302 || status == 303 ||
                       ((status == 307 || status == 308) && method == HttpMethod::kGet);
  const std::optional<std::string> location = response.header("Location");
  if (!follows || !location) return std::nullopt;
  auto next = parse_url(*location, &current);
  if (!next) {
    return std::unexpected(HttpError{HttpErrorKind::kBadUrl, response.url(),
                                     "invalid redirect location", std::nullopt, next.error()});
  }
  return std::optional<Url>(std::move(*next));
}

// The request that follows a redirect: a GET without body and without credentials.
void redirect_request(HttpRequest& request) {
  request.method = HttpMethod::kGet;
  request.body.reset();
  std::erase_if(request.headers, is_authorization);
}

std::expected<void, HttpError> check_header_values(const HttpRequest& request) {
  for (const HttpHeader& h : request.headers) {
    if (!is_valid_header_value(h.value)) {
      return std::unexpected(HttpError{HttpErrorKind::kBadHeader, std::nullopt,
                                       "invalid value for header " + h.name, std::nullopt});
    }
  }
  return {};
}

}  // namespace

std::expected<HttpResponse, HttpError> http_send(HttpRequest request, HttpLimits limits) {
  auto parsed = parse_url(request.url);
  if (!parsed) {
    return std::unexpected(
        HttpError{HttpErrorKind::kBadUrl, std::nullopt, parsed.error(), std::nullopt});
  }
  if (auto valid = check_header_values(request); !valid) return std::unexpected(valid.error());
  Url url = std::move(*parsed);
  const SteadyTime deadline = std::chrono::steady_clock::now() + limits.exchange;
  std::optional<std::string> first_url;
  for (int followed = 0;; ++followed) {
    auto state = exchange_once(request, url, limits, deadline);
    if (!state) return std::unexpected(state.error());
    (*state)->redirected_from = first_url;
    HttpResponse response(std::move(*state));
    if (!is_redirect_status(response.status())) return response;
    if (followed + 1 == kRedirectLimit) {
      return std::unexpected(HttpError{
          HttpErrorKind::kTooManyRedirects, response.url(),
          "reached max redirects (" + std::to_string(kRedirectLimit) + ")", std::nullopt});
    }
    auto next = redirect_target(response, url, request.method);
    if (!next) return std::unexpected(next.error());
    if (!*next) return response;
    if (!first_url) first_url = response.url();
    url = std::move(**next);
    redirect_request(request);
  }
}

std::expected<HttpResponse, HttpError> read_http_response(std::unique_ptr<ResponseSource> source,
                                                          std::string url, HttpLimits limits) {
  auto state = receive_response(std::move(source), std::move(url), limits.read,
                                std::chrono::steady_clock::now() + limits.exchange);
  if (!state) return std::unexpected(state.error());
  return HttpResponse(std::move(*state));
}

}  // namespace kestrovin
