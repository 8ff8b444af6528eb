#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrovin::bench {

using Clock = std::chrono::steady_clock;

// A host process started with posix_spawn, its standard input and output on pipes and its
// standard error inherited. The benchmark owns both pipe ends and must `reap` the child.
struct ChildProcess {
  pid_t pid = -1;
  int to_child = -1;    // the child's standard input
  int from_child = -1;  // the child's standard output
};

// Starts `program` with no arguments but the browser's origin and with exactly `env`
// ("NAME=value" entries), as a browser starts a native-messaging host.
[[nodiscard]] Result<ChildProcess> spawn_host(const std::string& program,
                                              const std::vector<std::string>& env);

struct ChildExit {
  int status = 0;  // as waitpid gives it
};

// Closes whatever pipe ends are still open and waits for the child.
ChildExit reap(ChildProcess& child);

// Closes the child's standard input (the browser ending the conversation).
void close_input(ChildProcess& child);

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
