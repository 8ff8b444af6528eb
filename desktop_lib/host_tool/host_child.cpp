#include "host_tool/host_child.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/byte_stream.h"
#include "base/os_error.h"

namespace kestrovin {
namespace {

using Clock = std::chrono::steady_clock;

std::string directory_of(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : program.substr(0, slash);
}

}  // namespace

Result<HostChild> HostChild::start(const std::string& program, const std::string& origin) {
  // A host that has gone away must show up as a failed write, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  Result<ChildProcess> child = ChildProcess::start({.program = program,
                                                    .args = {origin},
                                                    .env = std::nullopt,
                                                    .directory = directory_of(program)});
  if (!child) return fail(std::move(child.error()));
  // Writes wait with a deadline, so a host that stops reading cannot hang the tool.
  set_non_blocking(child->in());
  return HostChild(std::move(*child));
}

std::expected<void, int> HostChild::write(std::string_view bytes, Clock::time_point deadline) {
  return write_all(child_.in(), bytes, deadline);
}

Result<std::string> HostChild::read(std::size_t size, std::optional<Clock::time_point> deadline) {
  std::string bytes;
  while (bytes.size() < size) {
    // Checked before every wait: a host that never stops writing cannot hold the tool.
    if (deadline && Clock::now() >= *deadline) break;
    const auto ready = wait_until_ready(child_.out(), POLLIN, deadline);
    if (!ready) return fail(os_error_text(ready.error()));
    if (!*ready) break;
    char buffer[65536];
    const std::size_t wanted = std::min(sizeof buffer, size - bytes.size());
    const ssize_t got = ::read(child_.out(), buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void HostChild::close_input() { child_.close_in(); }

void HostChild::close_output() { child_.close_out(); }

HostChild::Exit HostChild::wait(std::chrono::milliseconds grace) {
  if (std::optional<int> status = child_.wait_until(Clock::now() + grace)) {
    return {.status = *status, .killed = false};
  }
  child_.kill();
  return {.status = child_.wait(), .killed = true};
}

}  // namespace kestrovin
