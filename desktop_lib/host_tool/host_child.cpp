#include "host_tool/host_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/os_error.h"

extern char** environ;

namespace kestrovin {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string directory_of(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : program.substr(0, slash);
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts `program` on `in` and `out`; the caller's ends are close-on-exec.
Result<pid_t> spawn(const std::string& program, const std::string& origin, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  const std::string directory = directory_of(program);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // The working directory changes before the program is looked up: a relative program
  // name is made absolute first.
  std::string path = program;
  if (!path.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  std::string argument = origin;
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

}  // namespace

Result<HostChild> HostChild::start(const std::string& program, const std::string& origin) {
  // A host that has gone away must show up as a failed write, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(input[0]);
    ::close(input[1]);
    return fail(os_error_text(error));
  }
  Result<pid_t> pid = spawn(program, origin, input[0], output[1]);
  ::close(input[0]);
  ::close(output[1]);
  if (!pid) {
    ::close(input[1]);
    ::close(output[0]);
    return fail(std::move(pid.error()));
  }
  // Writes wait with a deadline, so a host that stops reading cannot hang the tool.
  set_non_blocking(input[1]);
  return HostChild(*pid, input[1], output[0]);
}

HostChild::HostChild(HostChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)) {}

HostChild::~HostChild() {
  close_fd(in_);
  close_fd(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

Result<void> HostChild::write(std::string_view bytes, Clock::time_point deadline) {
  if (auto written = write_all(in_, bytes, deadline); !written) {
    return fail(os_error_text(written.error()));
  }
  return {};
}

Result<std::string> HostChild::read(std::size_t size, std::optional<Clock::time_point> deadline) {
  std::string bytes;
  while (bytes.size() < size) {
    // Checked before every wait: a host that never stops writing cannot hold the tool.
    if (deadline && Clock::now() >= *deadline) break;
    const auto ready = wait_until_ready(out_, POLLIN, deadline);
    if (!ready) return fail(os_error_text(ready.error()));
    if (!*ready) break;
    char buffer[65536];
    const std::size_t wanted = std::min(sizeof buffer, size - bytes.size());
    const ssize_t got = ::read(out_, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void HostChild::close_input() { close_fd(in_); }

void HostChild::close_output() { close_fd(out_); }

HostChild::Exit HostChild::wait(std::chrono::milliseconds grace) {
  Exit exit;
  if (pid_ <= 0) return exit;
  const Clock::time_point deadline = Clock::now() + grace;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped == 0) {
    ::kill(pid_, SIGKILL);
    reaped = ::waitpid(pid_, &status, 0);
    exit.killed = true;
  }
  pid_ = -1;
  if (reaped > 0) exit.status = exit_code(status);
  return exit;
}

}  // namespace kestrovin
