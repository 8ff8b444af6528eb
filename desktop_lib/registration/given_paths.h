#pragma once

// The paths an installer gives registration (the host's, the manifest directories given by
// hand), in the absolute, normal form that is written to the path file and the record.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// The absolute, normal form of `path` as given on the command line. Failure: "{what} is
// empty", "... is not valid UTF-8", "... begins or ends with white space", or an os error.
[[nodiscard]] Result<std::string> absolute_path(std::string_view path, std::string_view what);

// The absolute, normal form of a directory given with `--dir`, which the record of those
// directories can hold. Failure: "--dir holds a line break: {dir}", or `absolute_path`'s.
[[nodiscard]] Result<std::string> absolute_manifest_dir(std::string_view dir);

}  // namespace kestrovin
