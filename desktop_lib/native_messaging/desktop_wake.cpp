#include "native_messaging/desktop_wake.h"

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <utility>

#include "base/path_file.h"
#include "base/process_launch.h"
#include "native_messaging/bridge_exchange.h"

namespace kestrovin {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of the action's time at its `deadline`, in whole milliseconds; 0 when none.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// True as soon as one status probe answers; pauses after every failed probe but the last,
// so a desktop that is not running costs four probes and three pauses.
bool desktop_answers(std::uint16_t port, const SleepFunction& sleep, Clock::time_point deadline) {
  for (int probe = 1; probe <= kWakeProbeCount; ++probe) {
    const std::chrono::milliseconds left = time_left(deadline);
    if (left > std::chrono::milliseconds(0) && bridge_reachable(port, left)) return true;
    if (probe < kWakeProbeCount) sleep(kWakeProbePause);
  }
  return false;
}

// Asks the running desktop to come to the front. Its answer changes nothing: the desktop
// is running whether or not it obliges, so a failure is dropped and not retried.
JsonValue focus_running_desktop(std::uint16_t port, Clock::time_point deadline) {
  if (const std::chrono::milliseconds left = time_left(deadline);
      left > std::chrono::milliseconds(0)) {
    static_cast<void>(
        bridge_request_timed(port, "POST", "/extension/focus", std::nullopt, std::nullopt,
                             ExchangeLimits{.connect = kFocusConnectLimit, .exchange = left}));
  }
  JsonObjectBuilder data;
  data.set("desktopInstalled", JsonValue(true))
      .set("desktopRunning", JsonValue(true))
      .set("launched", JsonValue(false));
  return std::move(data).build();
}

// Starts the registered desktop executable and reports it as starting, without waiting for
// the process or its bridge.
Result<JsonValue> launch_desktop(const ConfigPaths& paths) {
  const std::optional<std::string> program = read_path_file(paths.desktop_exe_path_file());
  if (!program) return fail("Kestrovin desktop path is not registered");
  const std::array<std::string, 1> args = {"--extension-wake"};
  if (Result<void> launched = launch_detached(*program, args); !launched) {
    return fail("failed to launch desktop: " + launched.error());
  }
  JsonObjectBuilder data;
  data.set("desktopInstalled", JsonValue(true))
      .set("desktopRunning", JsonValue(false))
      .set("launched", JsonValue(true))
      .set("starting", JsonValue(true));
  return std::move(data).build();
}

}  // namespace

Result<JsonValue> wake_desktop(const HostContext& context) {
  return wake_desktop(
      context, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      kExchangeLimit);
}

Result<JsonValue> wake_desktop(const HostContext& context, const SleepFunction& sleep,
                               std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (desktop_answers(context.bridge_port, sleep, deadline)) {
    return focus_running_desktop(context.bridge_port, deadline);
  }
  return launch_desktop(context.paths);
}

}  // namespace kestrovin
