#include "bench/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/ascii.h"
#include "base/os_error.h"
#include "bench/child_process.h"
#include "bench/str_cat.h"

namespace kestrovin::bench {
namespace {

std::string http_response(std::string_view status, std::string_view body) {
  return cat("HTTP/1.1 ", status,
             "\r\nContent-Type: application/json\r\nContent-Length: ", body.size(),
             "\r\nConnection: close\r\n\r\n", body);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads until the end of the header block; `data` keeps anything read beyond it.
Result<std::size_t> read_headers(int fd, std::string& data) {
  char buffer[16384];
  for (;;) {
    if (std::size_t end = data.find("\r\n\r\n"); end != std::string::npos) return end + 4;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read: " + os_error_text(errno));
    if (n == 0) return fail("connection closed before the end of the headers");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// The Content-Length of a header block (0 when there is none). Header names are matched
// without regard to case, as HTTP requires.
std::size_t content_length(std::string_view headers) {
  const std::string lower = ascii_lower(headers);
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  std::size_t value = at + 17;
  while (value < lower.size() && lower[value] == ' ') ++value;
  std::size_t length = 0;
  std::from_chars(lower.data() + value, lower.data() + lower.size(), length);
  return length;
}

// Reads a whole message (headers and Content-Length body) into `data`; gives the header size.
Result<std::size_t> read_message(int fd, std::string& data) {
  auto header_end = read_headers(fd, data);
  if (!header_end) return header_end;
  std::size_t want = *header_end + content_length(std::string_view(data).substr(0, *header_end));
  if (data.size() < want) {
    if (auto r = read_exact(fd, want - data.size(), data); !r) return fail(r.error());
  }
  return header_end;
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, std::string> bodies)
    : not_found_(http_response("404 Not Found", R"({"error":"not found"})")) {
  for (auto& [path, body] : bodies) responses_[path] = http_response("200 OK", body);
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

Result<void> LoopbackServer::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return fail("socket: " + os_error_text(errno));
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    return fail("bind: " + os_error_text(errno));
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void LoopbackServer::serve() {
  while (!stopping_) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    answer(connection);
    ::close(connection);
  }
}

void LoopbackServer::answer(int connection) {
  std::string request;
  if (!read_message(connection, request)) return;
  std::size_t space = request.find(' ');
  std::size_t end = request.find(' ', space + 1);
  std::string path = request.substr(space + 1, end - space - 1);
  auto found = responses_.find(path);
  const std::string& response = found == responses_.end() ? not_found_ : found->second;
  (void)write_all(connection, response);
  ++served_;
}

Result<std::string> direct_get(std::uint16_t port, const std::string& path,
                               const std::string& token) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error_text(errno));
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    return fail("connect: " + os_error_text(error));
  }
  std::string request = cat("GET ", path, " HTTP/1.1\r\nHost: 127.0.0.1:", port,
                            "\r\nUser-Agent: kestrovin-bench\r\nAccept: */*\r\n"
                            "Content-Type: application/json\r\nAuthorization: Bearer ",
                            token, "\r\n\r\n");
  std::string answer;
  Result<void> written = write_all(fd, request);
  Result<std::size_t> header_end =
      written ? read_message(fd, answer) : Result<std::size_t>(fail(written.error()));
  ::close(fd);
  if (!header_end) return fail(header_end.error());
  return answer.substr(*header_end);
}

}  // namespace kestrovin::bench
