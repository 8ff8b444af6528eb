#pragma once

#include <cstddef>
#include <string>

#include "base/config_paths.h"
#include "base/result.h"

namespace kestrovin {

// Switches the request log on (creating the configuration directory and "host.log.on")
// or off (removing "host.log.on"; the log files stay). Gives whether the state changed:
// false when it already was as asked. Failure: "could not write {file}: {}" or "could not
// remove {file}: {}".
[[nodiscard]] Result<bool> switch_host_log(const ConfigPaths& paths, bool on);

// The last `count` lines of "host.log.1" and then "host.log", oldest first, each ended by
// a line feed; "" when neither holds a line. A missing file holds none. Failure: "could
// not read {file}: {os error}".
[[nodiscard]] Result<std::string> last_log_lines(const ConfigPaths& paths, std::size_t count);

}  // namespace kestrovin
