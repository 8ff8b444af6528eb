#pragma once

#include <optional>
#include <string>

namespace kestrovin {

// A path file holds one filesystem path: "desktop-exe.path" and "native-host-exe.path" in
// the configuration directory (`ConfigPaths` names them).

// The trimmed content of the path file at `path`; nullopt when it is missing, unreadable,
// not UTF-8 or blank. Never reports why.
std::optional<std::string> read_path_file(const std::string& path);

}  // namespace kestrovin
