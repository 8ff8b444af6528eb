#pragma once

#include <optional>
#include <string>

#include "base/env.h"

namespace kestrovin {

// One-call forms of `ConfigPaths` (base/config_paths.h), which owns the rules and the names.

// The configuration base directory: `XDG_CONFIG_HOME` as it is when set (even empty or not
// UTF-8), else `HOME` joined with ".config" when set, else nullopt.
std::optional<std::string> dirs_config_base(const Env& env);

// The base joined with "kestrovin", or the relative ".kestrovin" when there is no base.
std::string kestrovin_config_dir(const Env& env);

// The configuration directory joined with "native-host-manifest.json".
std::string native_manifest_path(const Env& env);

// The configuration directory joined with "desktop-exe.path".
std::string desktop_exe_path_file(const Env& env);

// The trimmed content of the path file at `path`; nullopt when it is missing, unreadable,
// not UTF-8 or blank. Never reports why.
std::optional<std::string> read_path_file(const std::string& path);

}  // namespace kestrovin
