#pragma once

#include <string>
#include <string_view>

#include "base/env.h"
#include "base/result.h"

namespace kestrovin {

// For installers: records the host executable in "native-host-exe.path" (the absolute form
// of `host_path`, replacing the file in one step) and registers the extension exactly as the
// `registerExtension` action does. An invalid id or host path writes nothing. Gives the
// path recorded. Failure: "Invalid Chromium extension id", a host path complaint
// ("host path is empty", ...), "{} (os error {})", or the registration's error text.
[[nodiscard]] Result<std::string> register_host(const Env& env, std::string_view host_path,
                                                std::string_view extension_id);

}  // namespace kestrovin
