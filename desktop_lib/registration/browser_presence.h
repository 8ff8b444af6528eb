#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/config_paths.h"
#include "base/env.h"
#include "registration/browser_table.h"

namespace kestrovin {

// `program` in a directory of the PATH of `env` (absolute ones only) or in /usr/bin, each
// under `system_root` ("" for the real system), when it is an executable file there.
std::optional<std::string> find_program(std::string_view program, const Env& env,
                                        std::string_view system_root = "");

// What shows that `browser` is installed for this user: one of its programs on PATH or in
// /usr/bin (under `system_root`, "" for the real system), or its own directory under the
// configuration base or HOME; for a browser installed as a Flatpak, its app in this user's or
// the system's Flatpak installation. nullopt when nothing does. Reads only.
std::optional<std::string> installed_browser_evidence(const Browser& browser,
                                                      const ConfigPaths& paths, const Env& env,
                                                      std::string_view system_root = "");

}  // namespace kestrovin
