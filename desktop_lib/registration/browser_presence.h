#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/config_paths.h"
#include "base/env.h"
#include "registration/browser_table.h"

namespace kestrovin {

// What shows that `browser` is installed for this user: one of its programs on PATH or in
// /usr/bin (under `system_root`, "" for the real system), or its own directory under the
// configuration base or HOME. nullopt when nothing does. Reads only.
std::optional<std::string> installed_browser_evidence(const Browser& browser,
                                                      const ConfigPaths& paths, const Env& env,
                                                      std::string_view system_root = "");

}  // namespace kestrovin
