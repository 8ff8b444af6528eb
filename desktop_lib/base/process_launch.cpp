#include "base/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <vector>

#include "base/os_error.h"

extern char** environ;

namespace kestrovin {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// With SIGCHLD ignored the kernel discards a child's exit status when it ends, so a child
// that nobody waits for leaves no zombie behind. The child gets SIGCHLD back at its default
// through the spawn attributes.
void let_kernel_reap_children() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGCHLD, &ignore, nullptr);
}

// Owns the spawn file actions: the child's standard streams on the null device.
class NullStreams {
 public:
  NullStreams() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~NullStreams() { posix_spawn_file_actions_destroy(&actions_); }
  NullStreams(const NullStreams&) = delete;
  NullStreams& operator=(const NullStreams&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Owns the spawn attributes: SIGPIPE and SIGCHLD back at their defaults (this process
// ignores both, and ignored signals survive exec), and an empty signal mask.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<void> launch_detached(const std::string& program, std::span<const std::string> args) {
  if (has_nul(program)) return fail("nul byte found in provided data");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    if (has_nul(arg)) return fail("nul byte found in provided data");
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  let_kernel_reap_children();
  const NullStreams streams;
  const DefaultSignals signals;
  pid_t child = 0;
  // posix_spawnp searches PATH only when the name has no "/". glibc reports a failed exec
  // (ENOENT, EACCES) through the return value, after the child has gone.
  const int error =
      posix_spawnp(&child, program.c_str(), streams.get(), signals.get(), argv.data(), environ);
  if (error != 0) return fail(os_error_text(error));
  return {};
}

}  // namespace kestrovin
