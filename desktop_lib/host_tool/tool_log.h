#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"

namespace kestrovin {

// Switches the request log on (creating the configuration directory and "host.log.on")
// or off (removing "host.log.on"; the log files stay). Gives whether the state changed:
// false when it already was as asked. Failure: "could not write {file}: {}" or "could not
// remove {file}: {}".
[[nodiscard]] Result<bool> switch_host_log(const ConfigPaths& paths, bool on);

// What `log show` prints: the last lines of the log, and what kept some from being read.
struct LogLines {
  std::string lines;                    // oldest first, each ended by a line feed
  std::vector<std::string> unreadable;  // "could not read {file}: {os error}" for each
};

// The last `count` lines of "host.log.1" and then "host.log", read from each file's end
// (a missing file holds none); a file that cannot be read is named in `unreadable` and the
// other is shown all the same.
LogLines last_log_lines(const ConfigPaths& paths, std::size_t count);

}  // namespace kestrovin
