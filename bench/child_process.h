#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"
#include "base/result.h"

namespace kestrovin::bench {

using Clock = std::chrono::steady_clock;

// Starts `program` with no arguments but the browser's origin and with exactly `env`
// ("NAME=value" entries), as a browser starts a native-messaging host: standard input and
// output on pipes, standard error inherited. Failure: "posix_spawn {program}: {error}".
[[nodiscard]] Result<ChildProcess> spawn_host(const std::string& program,
                                              const std::vector<std::string>& env);

// Closes both pipes (the browser ending the conversation and going away) and waits for the
// child; gives its exit status (`exit_status_of`).
int reap(ChildProcess& child);

// Writes all of `bytes` to `fd`. Failure: "write: {os error}".
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);
// Reads exactly `n` bytes into `out` (appending); fails on end of input.
[[nodiscard]] Result<void> read_exact(int fd, std::size_t n, std::string& out);

// Reads one frame and gives its text.
[[nodiscard]] Result<std::string> read_frame(int fd);

// Writes `request` (whole frames) to the child and reads one answer frame.
[[nodiscard]] Result<std::string> ask(const ChildProcess& child, std::string_view request);

// The peak resident set (VmHWM) of the live process `pid` in KiB, or -1. (ru_maxrss of a
// posix_spawned child is no use: the kernel seeds it with the parent's peak.)
long peak_rss_kib(pid_t pid);

// The distinct shared objects mapped into process `pid` (from /proc/<pid>/maps).
std::vector<std::string> mapped_shared_objects(pid_t pid);

// Nanoseconds from `start` to now.
inline double elapsed_ns(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace kestrovin::bench
