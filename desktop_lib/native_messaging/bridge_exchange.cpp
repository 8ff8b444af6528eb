#include "native_messaging/bridge_exchange.h"

namespace kestrovin {

Result<JsonValue> bridge_request_timed(const Env&, std::string_view, std::string_view,
                                       std::optional<JsonValue>, std::optional<std::string>,
                                       ExchangeLimits) {
  return fail("bridge requests are not implemented yet");
}
bool bridge_reachable(const Env&) { return false; }
Result<JsonValue> relay_bridge_request(const Env&, const HostRequest&) {
  return fail("bridge requests are not implemented yet");
}

}  // namespace kestrovin
