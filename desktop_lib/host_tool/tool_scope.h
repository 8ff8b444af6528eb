#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/config_paths.h"
#include "base/file_lock.h"
#include "base/result.h"
#include "host_tool/tool_arguments.h"

namespace kestrovin {

// Where a scope keeps its record of the directories given with --dir: this user's in the
// configuration directory, the system-wide one in the system's state directory under
// `system_root`, so that system-wide registration leaves nothing in a home directory.
std::string scope_manifest_dirs_file(Scope scope, const ConfigPaths& paths,
                                     std::string_view system_root);

// Holds off other processes' changes to the scope's manifests and record while it lives:
// this user's manifest lock, or, system-wide, the lock of the system's state directory
// (nullopt while that directory does not exist). Failure: `FileLock`'s text.
[[nodiscard]] Result<std::optional<FileLock>> lock_scope(Scope scope, const ConfigPaths& paths,
                                                         std::string_view system_root);

}  // namespace kestrovin
