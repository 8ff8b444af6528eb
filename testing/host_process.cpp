#include "testing/host_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "native_messaging/frames.h"

namespace kestrovin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded two-core machine; a host that needs longer is hanging.
constexpr std::chrono::seconds kDeadline{60};
constexpr std::size_t kChunk = 64 * 1024;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  return {fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void set_non_blocking(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool holds_whole_frame(std::string_view bytes) {
  return bytes.size() >= kLengthFieldBytes &&
         bytes.size() - kLengthFieldBytes >= load_length_field(bytes.data());
}

// Starts `binary` on the child ends of the three pipes. The test process ignores SIGPIPE,
// so the child gets the default action back, as a browser's child has it.
pid_t spawn_host(const std::string& binary, const std::vector<std::string>& env, int in, int out,
                 int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::string program = binary;
  std::string origin(kExtensionOrigin);
  char* argv[] = {program.data(), origin.data(), nullptr};
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (std::string& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << binary << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

}  // namespace

std::string length_field(std::uint32_t length) {
  std::string field(kLengthFieldBytes, '\0');
  store_length_field(field.data(), length);
  return field;
}

std::string frame(std::string_view json) { return frame_of(json); }

std::vector<std::string> unframe(std::string_view bytes) {
  std::vector<std::string> texts;
  while (holds_whole_frame(bytes)) {
    const std::uint32_t length = load_length_field(bytes.data());
    texts.emplace_back(bytes.substr(kLengthFieldBytes, length));
    bytes.remove_prefix(kLengthFieldBytes + length);
  }
  if (!bytes.empty()) ADD_FAILURE() << bytes.size() << " bytes left after the last whole frame";
  return texts;
}

std::vector<std::string> home_env(const std::string& home) {
  return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
}

HostRun run_host(std::string_view input, const std::vector<std::string>& env,
                 const std::string& binary) {
  HostProcess host(env, binary);
  host.send_bytes(input);
  host.close_stdin();
  HostRun run;
  run.exit_status = host.wait();
  run.out = host.unread_output();
  run.err = host.err();
  return run;
}

HostProcess::HostProcess(const std::vector<std::string>& env, const std::string& binary) {
  // Writing to a host that has exited must fail, not kill the test program.
  signal(SIGPIPE, SIG_IGN);
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  pid_ = spawn_host(binary, env, in.read, out.write, err.write);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  in_ = in.write;
  out_fd_ = out.read;
  err_fd_ = err.read;
  for (int fd : {in_, out_fd_, err_fd_}) set_non_blocking(fd);
  if (pid_ < 0) {
    close_fd(in_);
    close_fd(out_fd_);
    close_fd(err_fd_);
  }
}

HostProcess::~HostProcess() {
  close_fd(in_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void HostProcess::send(std::string_view json) { send_bytes(frame(json)); }

void HostProcess::send_bytes(std::string_view bytes) {
  if (in_ < 0) return;
  pending_.append(bytes);
  if (!pump_until([this] { return pending_offset_ >= pending_.size() || in_ < 0; })) {
    ADD_FAILURE() << "the host did not take its input in time";
  }
}

std::string HostProcess::receive() {
  bool in_time = pump_until([this] { return holds_whole_frame(out_) || out_fd_ < 0; });
  if (!holds_whole_frame(out_)) {
    ADD_FAILURE() << (in_time ? "the host closed its output" : "no frame from the host in time")
                  << " with " << out_.size() << " bytes unread; stderr: " << err_;
    return "";
  }
  const std::uint32_t length = load_length_field(out_.data());
  std::string text = out_.substr(kLengthFieldBytes, length);
  out_.erase(0, kLengthFieldBytes + length);
  return text;
}

void HostProcess::close_stdin() {
  close_fd(in_);
  pending_.clear();
  pending_offset_ = 0;
}

void HostProcess::close_stdout() { close_fd(out_fd_); }

int HostProcess::wait() {
  if (status_ >= 0 || pid_ < 0) return status_;
  bool ended = pump_until([this] { return out_fd_ < 0 && err_fd_ < 0; });
  auto deadline = Clock::now() + kDeadline;
  int status = 0;
  pid_t reaped = 0;
  while (ended && (reaped = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (remaining_ms(deadline) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped != pid_) {
    ADD_FAILURE() << "the host did not end in time; stderr: " << err_;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  status_ = status_code(status);
  return status_;
}

bool HostProcess::pump_until(const std::function<bool()>& done) {
  auto deadline = Clock::now() + kDeadline;
  while (!done()) {
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    pump_once(left);
  }
  return true;
}

void HostProcess::pump_once(int timeout_ms) {
  pollfd fds[3];
  nfds_t count = 0;
  if (in_ >= 0 && pending_offset_ < pending_.size()) fds[count++] = {in_, POLLOUT, 0};
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 5)));
    return;
  }
  if (poll(fds, count, timeout_ms) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in_) {
      write_ready();
    } else if (fds[i].fd == out_fd_) {
      read_ready(out_fd_, out_);
    } else if (fds[i].fd == err_fd_) {
      read_ready(err_fd_, err_);
    }
  }
}

void HostProcess::write_ready() {
  ssize_t written =
      write(in_, pending_.data() + pending_offset_, pending_.size() - pending_offset_);
  if (written > 0) {
    pending_offset_ += static_cast<std::size_t>(written);
    if (pending_offset_ == pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
    }
  } else if (errno != EAGAIN && errno != EINTR) {
    close_stdin();  // the host closed its input (EPIPE): the rest is dropped
  }
}

void HostProcess::read_ready(int& fd, std::string& into) {
  char buffer[kChunk];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
    close_fd(fd);
  }
}

}  // namespace kestrovin::testing
