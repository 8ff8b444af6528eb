#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/result.h"
#include "json/json_value.h"
#include "native_messaging/host_request.h"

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

// One HTTP/1.1 exchange with the Desktop bridge on 127.0.0.1. Gives the JSON answer of a
// 2xx response (null for an empty one) or the error text for the extension.
[[nodiscard]] Result<JsonValue> bridge_request_timed(const Env& env, std::string_view method,
                                                     std::string_view path,
                                                     std::optional<JsonValue> body,
                                                     std::optional<std::string> token,
                                                     ExchangeLimits limits);

// The outcome of the bridge's final response: the JSON answer of a 2xx (its body read),
// or the error text for the extension.
[[nodiscard]] Result<JsonValue> classify(HttpResponse& response);

// True when GET /status (no token, 250 ms to connect) yields a JSON value.
bool bridge_reachable(const Env& env);

// The `bridge` action: method (default GET), path (default /status), body and token of
// the request, 2 s to connect. Takes the request whole, so that its body is moved along
// rather than copied.
[[nodiscard]] Result<JsonValue> relay_bridge_request(const Env& env, HostRequest request);

}  // namespace kestrovin
