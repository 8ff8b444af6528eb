#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/os_error.h"
#include "base/spawn_setup.h"

extern char** environ;

namespace kestrovin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWaitStep = std::chrono::milliseconds(5);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends of one pipe while the child is being started; whatever is still held when the
// start is over is closed.
struct PipeEnds {
  int child = -1;
  int parent = -1;
  ~PipeEnds() {
    close_fd(child);
    close_fd(parent);
  }
};

// Makes the pipe for the child's standard stream `fd` when `stream` is one.
Result<void> open_pipe(int fd, const ChildStream& stream, PipeEnds& ends) {
  if (stream.kind() != ChildStream::Kind::kPipe) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  const bool child_reads = fd == STDIN_FILENO;
  ends.child = child_reads ? fds[0] : fds[1];
  ends.parent = child_reads ? fds[1] : fds[0];
  return {};
}

void add_stream(SpawnFileActions& actions, int fd, const ChildStream& stream,
                const PipeEnds& ends) {
  if (stream.kind() == ChildStream::Kind::kPipe) actions.dup2(ends.child, fd);
  if (stream.kind() == ChildStream::Kind::kFile) {
    actions.open(fd, stream.path().c_str(), stream.flags(), 0600);
  }
  if (stream.kind() == ChildStream::Kind::kDescriptor) actions.dup2(stream.fd(), fd);
  if (stream.kind() == ChildStream::Kind::kClosed) actions.close(fd);
}

// The working directory changes before the program is looked up: a relative program name
// is made absolute first.
std::string program_path(const ChildOptions& options) {
  if (!options.directory || options.program.starts_with('/')) return options.program;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return options.program;
  return std::string(cwd) + "/" + options.program;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

Result<ChildProcess> ChildProcess::start(const ChildOptions& options) {
  PipeEnds in;
  PipeEnds out;
  PipeEnds err;
  KV_TRY(open_pipe(STDIN_FILENO, options.in, in));
  KV_TRY(open_pipe(STDOUT_FILENO, options.out, out));
  KV_TRY(open_pipe(STDERR_FILENO, options.err, err));

  SpawnFileActions actions;
  add_stream(actions, STDIN_FILENO, options.in, in);
  add_stream(actions, STDOUT_FILENO, options.out, out);
  add_stream(actions, STDERR_FILENO, options.err, err);
  if (options.directory) actions.chdir(options.directory->c_str());
  const SpawnSignals signals({SIGPIPE}, SignalMask::kInherited);

  std::vector<std::string> argv_strings = {program_path(options)};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<std::string> env_strings = options.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers_to(env_strings);

  ChildProcess child;
  const int error = ::posix_spawn(&child.pid_, argv[0], actions.get(), signals.get(), argv.data(),
                                  options.env ? envp.data() : environ);
  if (error != 0) {
    child.pid_ = -1;
    return fail(os_error_text(error));
  }
  child.in_ = std::exchange(in.parent, -1);
  child.out_ = std::exchange(out.parent, -1);
  child.err_ = std::exchange(err.parent, -1);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { end(); }

void ChildProcess::end() {
  close_in();
  close_out();
  close_err();
  if (pid_ > 0) {
    kill();
    wait();
  }
}

void ChildProcess::close_in() { close_fd(in_); }

void ChildProcess::close_out() { close_fd(out_); }

void ChildProcess::close_err() { close_fd(err_); }

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return reaped > 0 ? exit_status_of(status) : -1;
}

std::optional<int> ChildProcess::wait_until(Clock::time_point deadline) {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kWaitStep);
  }
  pid_ = -1;
  return reaped > 0 ? exit_status_of(status) : -1;
}

void ChildProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

}  // namespace kestrovin
