#include "bench/child_process.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "base/byte_stream.h"
#include "base/os_error.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

constexpr std::string_view kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

}  // namespace

Result<ChildProcess> spawn_host(const std::string& program, const std::vector<std::string>& env) {
  Result<ChildProcess> child =
      ChildProcess::start({.program = program, .args = {std::string(kOrigin)}, .env = env});
  if (!child) return fail("posix_spawn " + program + ": " + child.error());
  return child;
}

int reap(ChildProcess& child) {
  child.close_in();
  child.close_out();
  return child.wait();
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
  KV_TRY(read_exact(fd, kLengthFieldBytes, field));
  const std::uint32_t length = load_length_field(field.data());
  std::string text;
  text.reserve(length);
  KV_TRY(read_exact(fd, length, text));
  return text;
}

Result<std::string> ask(const ChildProcess& child, std::string_view request) {
  KV_TRY(write_all(child.in(), request));
  return read_frame(child.out());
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
