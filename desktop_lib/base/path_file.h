#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// A path file holds one filesystem path: "desktop-exe.path" and "native-host-exe.path" in
// the configuration directory (`ConfigPaths` names them).

// The trimmed content of the path file at `path`; nullopt when it is missing, unreadable,
// not UTF-8 or blank. Never reports why.
std::optional<std::string> read_path_file(const std::string& path);

// Success when `value` may stand in a path file: an absolute path that reads back as
// itself. Failure: "\"{value}\" is not an absolute path", "... is not valid UTF-8", "...
// holds a line break", "... begins or ends with white space" (the value shown with
// `printable_line`).
[[nodiscard]] Result<void> check_path_file_value(std::string_view value);

// Writes `value` and a line break as the path file `file`, replaced whole (a reader sees the
// old path or the new one, never part of one), with mode 0644 whatever the umask: only its
// owner may point the host elsewhere. Failure: `check_path_file_value`'s, or "could not
// write {file}: {os error}".
[[nodiscard]] Result<void> write_path_file(const std::string& file, std::string_view value);

}  // namespace kestrovin
