#include "base/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "base/os_error.h"
#include "base/spawn_setup.h"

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
  // The null device on every standard stream.
  SpawnFileActions streams;
  streams.open(STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  streams.open(STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  streams.open(STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // This process ignores SIGPIPE and SIGCHLD; the child gets both back, and no blocked
  // signals.
  const SpawnSignals signals({SIGPIPE, SIGCHLD}, SignalMask::kEmpty);
  pid_t child = 0;
  // posix_spawnp searches PATH only when the name has no "/". glibc reports a failed exec
  // (ENOENT, EACCES) through the return value, after the child has gone.
  const int error =
      posix_spawnp(&child, program.c_str(), streams.get(), signals.get(), argv.data(), environ);
  if (error != 0) return fail(os_error_text(error));
  return {};
}

}  // namespace kestrovin
