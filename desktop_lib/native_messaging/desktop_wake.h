#pragma once

#include "base/env.h"
#include "base/result.h"
#include "json/json_value.h"

namespace kestrovin {

// The `wakeDesktop` action: up to four status probes, then either the focus request
// (desktop running) or a launch of "desktop-exe.path" with "--extension-wake".
[[nodiscard]] Result<JsonValue> wake_desktop(const Env& env);

}  // namespace kestrovin
