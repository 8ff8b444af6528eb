#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json_compact.h"
#include "json/json_value.h"
#include "native_messaging/host_request.h"
#include "native_messaging/request_error.h"

namespace kestrovin {

// The longest one exchange may take, redirects and the body included: a bridge that keeps
// sending a byte now and then cannot hold the host, which answers nothing else meanwhile.
inline constexpr std::chrono::milliseconds kExchangeLimit{30000};

struct ExchangeLimits {
  std::chrono::milliseconds connect;                         // waiting for the TCP connection
  std::chrono::milliseconds read{std::chrono::seconds(10)};  // each wait for incoming data
  std::chrono::milliseconds exchange{kExchangeLimit};        // the whole exchange
};

inline constexpr std::chrono::milliseconds kRelayConnectLimit{2000};
inline constexpr std::chrono::milliseconds kProbeConnectLimit{250};

class HttpResponse;

// One HTTP/1.1 exchange with the Desktop bridge on 127.0.0.1 at `port`. Gives the JSON answer
// of a 2xx response (null for an empty one) or the error text for the extension.
[[nodiscard]] Result<JsonValue> bridge_request_timed(std::uint16_t port, std::string_view method,
                                                     std::string_view path,
                                                     std::optional<JsonValue> body,
                                                     std::optional<std::string> token,
                                                     ExchangeLimits limits);

// What the bridge's final response gives: the body of a 2xx (read to its end), or the
// error for the extension, which the log records with the status alone (no URL, no body).
[[nodiscard]] RequestResult<std::string> classify(HttpResponse& response);

// The outcome of a 2xx answer whose body is `body`: null when it is blank (Unicode white
// space only), else the JSON value of its text with each ill-formed UTF-8 sequence replaced
// by U+FFFD, or the reader's error text.
[[nodiscard]] Result<JsonValue> parse_bridge_answer(std::string body);

// The same outcome as the writer's compact text of the value (only its size when longer
// than `limit`), made without reading the value: `compact_json` in place of the reader.
[[nodiscard]] Result<CompactJson> compact_bridge_answer(std::string body, std::size_t limit);

// True when GET /status (no token, 250 ms to connect) to the bridge at `port` yields a JSON
// value within `within`.
bool bridge_reachable(std::uint16_t port, std::chrono::milliseconds within = kExchangeLimit);

// The `bridge` action: method (default GET), path (default /status), body and token of
// the request, 2 s to connect, to the bridge at `port`. Takes the request whole, so that its
// body is moved along rather than copied. Gives the answer as compact text, kept when it fits
// a frame. The log is told of a failure its kind, detail, system error or status: never the
// method, a URL, where a redirect led or the body of an answer.
[[nodiscard]] RequestResult<CompactJson> relay_bridge_request(std::uint16_t port,
                                                              HostRequest request);

}  // namespace kestrovin
