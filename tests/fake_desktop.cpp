// A stand-in for the desktop executable in the wake-up tests. It writes what it was started
// with to "<argv[0]>.record" and exits at once: its arguments, what its standard streams
// point to, the dispositions of SIGPIPE and SIGCHLD, its blocked signals, its working
// directory and the variable KV_WAKE_MARKER. Its pid and its parent's pid go to
// "<argv[0]>.pid" first, so that a test holding the record can also find the processes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fd_target(int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return error ? "closed" : target.string();
}

std::string disposition(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) != 0) return "unknown";
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignore";
  return "handler";
}

std::string blocked_signals() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string blocked;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&mask, signal_number) == 1) blocked += std::to_string(signal_number) + " ";
  }
  return blocked.empty() ? "none" : blocked;
}

bool write_whole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream record;
  for (int i = 1; i < argc; ++i) record << "arg: " << argv[i] << "\n";
  for (int fd = 0; fd <= 2; ++fd) record << "fd " << fd << ": " << fd_target(fd) << "\n";
  record << "SIGPIPE: " << disposition(SIGPIPE) << "\n";
  record << "SIGCHLD: " << disposition(SIGCHLD) << "\n";
  record << "blocked: " << blocked_signals() << "\n";
  record << "cwd: " << std::filesystem::current_path().string() << "\n";
  const char* marker = std::getenv("KV_WAKE_MARKER");
  record << "marker: " << (marker != nullptr ? marker : "(unset)") << "\n";

  const std::string base = argv[0];
  if (!write_whole(base + ".pid", std::to_string(getpid()) + " " + std::to_string(getppid())))
    return 1;
  // The test waits for the record: it appears whole, by rename.
  if (!write_whole(base + ".record.part", record.str())) return 1;
  return std::rename((base + ".record.part").c_str(), (base + ".record").c_str()) == 0 ? 0 : 1;
}
