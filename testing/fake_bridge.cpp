#include "testing/fake_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"

namespace kestrovin::testing {
namespace {

enum class Wait { kReady, kTimedOut, kStopping };

// Waits for `events` on `fd` (none when fd is -1) for at most `timeout_ms` (-1: no limit);
// gives up as soon as `wake_fd` turns readable, which means the fake is stopping.
Wait wait_for(int fd, short events, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return Wait::kStopping;
    return ready == 0 ? Wait::kTimedOut : Wait::kReady;
  }
}

// Appends what arrives next on `fd` to `data`; false at the end of the stream, on an error
// or when the fake stops.
bool receive_more(int fd, int wake_fd, std::string& data) {
  for (;;) {
    if (wait_for(fd, POLLIN, wake_fd, -1) != Wait::kReady) return false;
    char buffer[16384];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

// Writes all of `bytes`; false when the client went away or the fake stops.
bool send_all(int fd, int wake_fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN) {
      if (wait_for(fd, POLLOUT, wake_fd, -1) != Wait::kReady) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head (without its final empty line) into the request line and the headers.
void parse_head(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find("\r\n");
  request.request_line = std::string(head.substr(0, line_end));
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_spaces(line.substr(colon + 1))));
  }
}

// Reads one whole request; nullopt when the client stops before its head is complete.
std::optional<RecordedRequest> read_request(int fd, int wake_fd) {
  std::string data;
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_more(fd, wake_fd, data)) return std::nullopt;
  }
  RecordedRequest request;
  parse_head(std::string_view(data).substr(0, head_end), request);
  const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
  const std::size_t total = head_end + 4 + length;
  while (data.size() < total) {
    if (!receive_more(fd, wake_fd, data)) break;  // record what came
  }
  request.raw = data.substr(0, total);
  request.body = request.raw.substr(std::min(head_end + 4, request.raw.size()));
  return request;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string status_head(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const std::string& h : headers) head += h + "\r\n";
  return head;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, value] : headers) {
    if (equals_ignoring_ascii_case(n, name)) return value;
  }
  return std::nullopt;
}

FakeResponse FakeResponse::with_status(int status, std::string body,
                                       std::vector<std::string> headers) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return raw(status_head(status, headers) + "\r\n" + body);
}

FakeResponse FakeResponse::json(std::string body) {
  return with_status(200, std::move(body), {"Content-Type: application/json"});
}

FakeResponse FakeResponse::chunked(int status, const std::vector<std::string>& chunks) {
  FakeResponse r;
  r.pieces.push_back(status_head(status, {"Transfer-Encoding: chunked"}) + "\r\n");
  for (const std::string& chunk : chunks) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    r.pieces.push_back(size + chunk + "\r\n");
  }
  r.pieces.push_back("0\r\n\r\n");
  return r;
}

FakeResponse FakeResponse::until_close(int status, std::string body) {
  return raw(status_head(status, {}) + "\r\n" + body);
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
  return with_status(status, "", {"Location: " + location});
}

FakeResponse FakeResponse::raw(std::string bytes) {
  FakeResponse r;
  r.pieces.push_back(std::move(bytes));
  return r;
}

FakeResponse FakeResponse::never_answering() {
  FakeResponse r;
  r.hold_open = true;
  return r;
}

FakeResponse FakeResponse::interim(int status, std::vector<std::string> headers) {
  return raw(status_head(status, headers) + "\r\n");
}

FakeResponse FakeResponse::then(FakeResponse next) && {
  for (std::string& piece : next.pieces) pieces.push_back(std::move(piece));
  return std::move(*this);
}

FakeResponse FakeResponse::then_drip(std::string_view bytes, std::chrono::milliseconds gap) && {
  for (char byte : bytes) pieces.emplace_back(1, byte);
  pause = gap;
  return std::move(*this);
}

FakeResponse FakeResponse::then_hang() && {
  hold_open = true;
  return std::move(*this);
}

FakeResponse FakeResponse::slowly(std::size_t size, std::chrono::milliseconds gap) && {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  pieces.clear();
  for (std::size_t at = 0; at < all.size(); at += size) pieces.push_back(all.substr(at, size));
  pause = gap;
  return std::move(*this);
}

FakeBridge::FakeBridge() : fallback_(FakeResponse::with_status(404)) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "fake bridge cannot listen: " << std::strerror(errno);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeBridge::~FakeBridge() {
  const char stop = 's';
  if (::write(wake_write_, &stop, 1) != 1) ADD_FAILURE() << "cannot stop the fake bridge";
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

MapEnv FakeBridge::env() const {
  return MapEnv{{"KESTROVIN_E2E", "1"}, {"KESTROVIN_E2E_BRIDGE_PORT", std::to_string(port_)}};
}

std::vector<std::string> FakeBridge::env_entries() const {
  return {"KESTROVIN_E2E=1", "KESTROVIN_E2E_BRIDGE_PORT=" + std::to_string(port_)};
}

void FakeBridge::push(FakeResponse response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

void FakeBridge::set_fallback(FakeResponse response) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(response);
}

std::vector<RecordedRequest> FakeBridge::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeBridge::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

FakeResponse FakeBridge::next_response() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return fallback_;
  FakeResponse next = std::move(script_.front());
  script_.pop_front();
  return next;
}

void FakeBridge::serve() {
  while (wait_for(listen_fd_, POLLIN, wake_read_, -1) == Wait::kReady) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    serve_connection(fd);
    ::close(fd);
  }
}

void FakeBridge::serve_connection(int fd) {
  std::optional<RecordedRequest> request = read_request(fd, wake_read_);
  if (!request) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
  }
  const FakeResponse response = next_response();
  for (std::size_t i = 0; i < response.pieces.size(); ++i) {
    if (i > 0 && response.pause.count() > 0 &&
        wait_for(-1, 0, wake_read_, static_cast<int>(response.pause.count())) == Wait::kStopping) {
      return;
    }
    if (!send_all(fd, wake_read_, response.pieces[i])) return;
  }
  if (response.hold_open) {
    std::string ignored;
    while (receive_more(fd, wake_read_, ignored)) ignored.clear();
    return;
  }
  // Ends the answer cleanly: the client reads to the end before the socket goes away.
  ::shutdown(fd, SHUT_WR);
}

}  // namespace kestrovin::testing
