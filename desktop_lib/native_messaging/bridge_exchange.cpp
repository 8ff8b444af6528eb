#include "native_messaging/bridge_exchange.h"

#include "base/ascii.h"
#include "base/text.h"
#include "base/upper_case.h"
#include "http/http_client.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "native_messaging/frames.h"

namespace kestrovin {
namespace {

constexpr std::string_view kFailed = "bridge request failed: ";

// The request for the bridge, or the outcome when nothing is to be sent.
RequestResult<HttpRequest> build_request(std::uint16_t port, std::string_view method,
                                         std::string_view path, std::optional<JsonValue> body,
                                         std::optional<std::string> token) {
  const std::string upper = to_upper_full(method);
  HttpRequest request;
  if (upper == "GET") {
    request.method = HttpMethod::kGet;
  } else if (upper == "POST") {
    request.method = HttpMethod::kPost;
  } else {
    return fail_with_data("unsupported method: ", upper);
  }
  // Without a leading "/" the path would run into the port and name some other URL.
  if (!path.starts_with('/')) {
    return fail(std::string(kFailed) + "Bad URL: path does not begin with \"/\"");
  }
  request.url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  // Only a method spelt "post" carries a body: one that upper-cases to POST by other
  // letters (a long s, say) is sent as a POST without one.
  if (equals_ignoring_ascii_case(method, "post")) {
    request.body = body ? to_json_exact(*body) : std::string("null");
  }
  return request;
}

// `bytes` as text, each ill-formed sequence replaced by U+FFFD.
std::string as_text(std::string bytes) {
  return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The 2xx body of one exchange, or the outcome's error.
RequestResult<std::string> exchange(std::uint16_t port, std::string_view method,
                                    std::string_view path, std::optional<JsonValue> body,
                                    std::optional<std::string> token, ExchangeLimits limits) {
  auto request = build_request(port, method, path, std::move(body), std::move(token));
  if (!request) return std::unexpected(std::move(request.error()));
  auto response =
      http_send(std::move(*request), HttpLimits{limits.connect, limits.read, limits.exchange});
  if (!response) {
    const HttpError& e = response.error();
    return std::unexpected(RequestError(std::string(kFailed) + e.description(),
                                        std::string(kFailed) + e.description_without_addresses()));
  }
  return classify(*response);
}

}  // namespace

// The body of a 2xx response, or the outcome's error.
RequestResult<std::string> classify(HttpResponse& response) {
  const int status = response.status();
  if (status >= 400) {
    return std::unexpected(RequestError(std::string(kFailed) + response.status_description(),
                                        std::string(kFailed) + response.status_text()));
  }
  if (status >= 200 && status <= 299) return response.read_body();
  const std::string body = as_text(response.read_body().value_or(""));
  return fail_with_data("bridge HTTP " + std::to_string(status) + ": ", body);
}

// Answers are nearly always well-formed, and the reader checks every string it reads, so
// the bytes are read as they are and rebuilt only when that fails on them.
Result<JsonValue> parse_bridge_answer(std::string body) {
  if (is_blank(body)) return JsonValue();
  Result<JsonValue> value = parse_json(body);
  if (value || is_valid_utf8(body)) return value;
  const std::string text = utf8_lossy(body);
  if (is_blank(text)) return JsonValue();
  return parse_json(text);
}

// As `parse_bridge_answer`, with the scanner in place of the reader and the writer.
Result<CompactJson> compact_bridge_answer(std::string body, std::size_t limit) {
  std::string null_text = "null";
  if (is_blank(body)) return compact_json(null_text, limit);
  Result<CompactJson> compact = compact_json(body, limit);
  if (compact || is_valid_utf8(body)) return compact;
  std::string text = utf8_lossy(body);
  if (is_blank(text)) return compact_json(null_text, limit);
  return compact_json(text, limit);
}

Result<JsonValue> bridge_request_timed(std::uint16_t port, std::string_view method,
                                       std::string_view path, std::optional<JsonValue> body,
                                       std::optional<std::string> token, ExchangeLimits limits) {
  RequestResult<std::string> answer =
      exchange(port, method, path, std::move(body), std::move(token), limits);
  if (!answer) return fail(std::move(answer.error().text));
  return parse_bridge_answer(std::move(*answer));
}

bool bridge_reachable(std::uint16_t port, std::chrono::milliseconds within) {
  return bridge_request_timed(port, "GET", "/status", std::nullopt, std::nullopt,
                              ExchangeLimits{.connect = kProbeConnectLimit, .exchange = within})
      .has_value();
}

RequestResult<CompactJson> relay_bridge_request(std::uint16_t port, HostRequest request) {
  RequestResult<std::string> answer = exchange(
      port, request.method.value_or("GET"), request.path.value_or("/status"),
      std::move(request.body), std::move(request.token), ExchangeLimits{kRelayConnectLimit});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Nothing longer than a frame's text can be sent on.
  return compact_bridge_answer(std::move(*answer), kMaxMessageBytes);
}

}  // namespace kestrovin
