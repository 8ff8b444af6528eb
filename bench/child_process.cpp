#include "bench/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "base/byte_stream.h"
#include "base/os_error.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<ChildProcess> spawn_host(const std::string& program, const std::vector<std::string>& env) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail("pipe: " + os_error_text(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail("pipe: " + os_error_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> args = {program, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};
  std::vector<std::string> env_copy = env;
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env_copy);
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (error != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail("posix_spawn " + program + ": " + os_error_text(error));
  }
  return ChildProcess{pid, in_pipe[1], out_pipe[0]};
}

void close_input(ChildProcess& child) { close_fd(child.to_child); }

ChildExit reap(ChildProcess& child) {
  close_fd(child.to_child);
  close_fd(child.from_child);
  ChildExit exit;
  while (::waitpid(child.pid, &exit.status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  return exit;
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (auto written = kestrovin::write_all(fd, bytes); !written) {
    return fail("write: " + os_error_text(written.error()));
  }
  return {};
}

Result<void> read_exact(int fd, std::size_t n, std::string& out) {
  std::size_t start = out.size();
  out.resize(start + n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + start + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail("read: " + os_error_text(errno));
    }
    if (r == 0) return fail("read: end of input after " + std::to_string(got) + " bytes");
    got += static_cast<std::size_t>(r);
  }
  return {};
}

Result<std::string> read_frame(int fd) {
  std::string field;
  if (auto r = read_exact(fd, kLengthFieldBytes, field); !r) return fail(r.error());
  const std::uint32_t length = load_length_field(field.data());
  std::string text;
  text.reserve(length);
  if (auto r = read_exact(fd, length, text); !r) return fail(r.error());
  return text;
}

Result<std::string> ask(const ChildProcess& child, std::string_view request) {
  if (auto written = write_all(child.to_child, request); !written) return fail(written.error());
  return read_frame(child.from_child);
}

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<std::string> mapped_shared_objects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  std::string line;
  while (std::getline(maps, line)) {
    std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (name.find(".so") != std::string_view::npos) objects.insert(path);
  }
  return {objects.begin(), objects.end()};
}

}  // namespace kestrovin::bench
