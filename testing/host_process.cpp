#include "testing/host_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/byte_stream.h"
#include "native_messaging/frames.h"
#include "testing/temp_home.h"

namespace kestrovin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded two-core machine; a host that needs longer is hanging.
constexpr std::chrono::seconds kDeadline{60};
constexpr std::size_t kChunk = 64 * 1024;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

bool holds_whole_frame(std::string_view bytes) {
  return bytes.size() >= kLengthFieldBytes &&
         bytes.size() - kLengthFieldBytes >= load_length_field(bytes.data());
}

}  // namespace

bool write_unprivileged_host(const std::string& path, const std::string& binary) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) return false;
  write_file(path, "#!/bin/sh\nexec " + std::string(kSetpriv) +
                       " --reuid=65534 --regid=65534 --clear-groups " + binary + " \"$@\"\n");
  return ::chmod(path.c_str(), 0755) == 0;
}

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

HostProcess::HostProcess(const std::vector<std::string>& env, const std::string& binary,
                         const ChildStream& in) {
  // Writing to a host that has exited must fail, not kill the test program. The child gets
  // the default action back, as a browser's child has it.
  signal(SIGPIPE, SIG_IGN);
  Result<ChildProcess> started = ChildProcess::start({.program = binary,
                                                      .args = {std::string(kExtensionOrigin)},
                                                      .env = env,
                                                      .directory = std::nullopt,
                                                      .in = in,
                                                      .out = ChildStream::pipe(),
                                                      .err = ChildStream::pipe()});
  if (!started) {
    ADD_FAILURE() << "starting " << binary << ": " << started.error();
    return;
  }
  child_ = std::move(*started);
  for (int fd : {child_.in(), child_.out(), child_.err()}) {
    if (fd >= 0) set_non_blocking(fd);
  }
}

HostProcess::~HostProcess() = default;

void HostProcess::send(std::string_view json) { send_bytes(frame(json)); }

void HostProcess::send_bytes(std::string_view bytes) {
  if (child_.in() < 0) return;
  pending_.append(bytes);
  if (!pump_until([this] { return pending_offset_ >= pending_.size() || child_.in() < 0; })) {
    ADD_FAILURE() << "the host did not take its input in time";
  }
}

std::string HostProcess::receive() {
  bool in_time = pump_until([this] { return holds_whole_frame(out_) || child_.out() < 0; });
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
  child_.close_in();
  pending_.clear();
  pending_offset_ = 0;
}

void HostProcess::close_stdout() { child_.close_out(); }

int HostProcess::wait() {
  if (status_ >= 0 || child_.pid() < 0) return status_;
  const bool ended = pump_until([this] { return child_.out() < 0 && child_.err() < 0; });
  std::optional<int> status;
  if (ended) status = child_.wait_until(Clock::now() + kDeadline);
  if (!status) {
    ADD_FAILURE() << "the host did not end in time; stderr: " << err_;
    child_.kill();
    status = child_.wait();
  }
  status_ = *status;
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
  const int in = child_.in();
  const int out = child_.out();
  const int err = child_.err();
  pollfd fds[3];
  nfds_t count = 0;
  if (in >= 0 && pending_offset_ < pending_.size()) fds[count++] = {in, POLLOUT, 0};
  if (out >= 0) fds[count++] = {out, POLLIN, 0};
  if (err >= 0) fds[count++] = {err, POLLIN, 0};
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 5)));
    return;
  }
  if (poll(fds, count, timeout_ms) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == in) {
      write_ready();
    } else if (fds[i].fd == out) {
      if (!read_ready(out, out_)) child_.close_out();
    } else if (fds[i].fd == err) {
      if (!read_ready(err, err_)) child_.close_err();
    }
  }
}

void HostProcess::write_ready() {
  ssize_t written =
      write(child_.in(), pending_.data() + pending_offset_, pending_.size() - pending_offset_);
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

bool HostProcess::read_ready(int fd, std::string& into) {
  char buffer[kChunk];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace kestrovin::testing
