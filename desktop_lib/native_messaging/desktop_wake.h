#pragma once

#include <chrono>
#include <functional>

#include "base/result.h"
#include "json/json_value.h"
#include "native_messaging/bridge_exchange.h"
#include "native_messaging/host_context.h"

namespace kestrovin {

// Status probes made before the desktop counts as not running, and the pause after each
// failed probe but the last.
inline constexpr int kWakeProbeCount = 4;
inline constexpr std::chrono::milliseconds kWakeProbePause{100};
// Connect time limit of the request that brings a running desktop to the front.
inline constexpr std::chrono::milliseconds kFocusConnectLimit{2000};

// Pauses the calling thread; tests pass one that records the pauses instead.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// The `wakeDesktop` action: up to four status probes, then either the focus request
// (desktop running) or a launch of "desktop-exe.path" with "--extension-wake", the bridge
// and the path file as the host's `context` locates them. Its
// exchanges together end within `kExchangeLimit`, as one exchange does: a bridge that
// trickles its answers holds the host no longer than that.
[[nodiscard]] Result<JsonValue> wake_desktop(const HostContext& context);

// As above, pausing between probes through `sleep`, the exchanges ending within `limit`. A
// probe that finds no time left fails at once; the focus request is then not sent.
[[nodiscard]] Result<JsonValue> wake_desktop(const HostContext& context, const SleepFunction& sleep,
                                             std::chrono::milliseconds limit);

}  // namespace kestrovin
