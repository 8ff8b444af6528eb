#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/child_process.h"
#include "base/result.h"

namespace kestrovin {

// A native host started the way a browser starts one: `program` with the caller's origin as
// its only argument, standard input and output on pipes, standard error shared with this
// process, this process's environment, the directory of `program` as its working directory
// and SIGPIPE at its default action. A host still running when the object dies is killed
// and collected.
class HostChild {
 public:
  // Failure: "{} (os error {})" when the program cannot be started.
  [[nodiscard]] static Result<HostChild> start(const std::string& program,
                                               const std::string& origin);

  // Writes all of `bytes` to the host's input before `deadline`. Failure: the errno (EPIPE
  // when the host has closed its input or ended, ETIMEDOUT when it stopped reading).
  [[nodiscard]] std::expected<void, int> write(std::string_view bytes,
                                               std::chrono::steady_clock::time_point deadline);
  // Reads up to `size` bytes of the host's output, fewer only when the output ends or
  // `deadline` passes first. Failure: "{} (os error {})".
  [[nodiscard]] Result<std::string> read(
      std::size_t size,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Ends the host's input, as a browser does when the extension disconnects.
  void close_input();
  // Stops reading the host's output, as a browser does after a frame it refuses.
  void close_output();
  // Waits for the host to end, killing it when it is still running after `grace`. Gives
  // the exit code, or 128 + the signal number; `killed` tells whether this did the killing.
  struct Exit {
    int status = -1;
    bool killed = false;
  };
  Exit wait(std::chrono::milliseconds grace);

 private:
  explicit HostChild(ChildProcess child) : child_(std::move(child)) {}

  ChildProcess child_;
};

}  // namespace kestrovin
