#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_stream.h"
#include "base/unique_fd.h"
#include "http/response_source.h"

namespace kestrovin {

// Why `TcpConnection::open` failed.
struct TcpConnectError {
  enum class Stage { kResolve, kConnect };
  Stage stage;
  int code;  // Resolve: a getaddrinfo code (EAI_*), 0 when timed out; Connect: an errno
  // The code's own text (gai_strerror or os_error_text), or "name resolution timed out".
  std::string message() const;
};

// One TCP connection, closed when the object dies. Every wait for the peer is bounded by
// a limit or a deadline given to the call; none of them raises SIGPIPE.
class TcpConnection : public ResponseSource {
 public:
  // Connects to `host` (dotted IPv4, "[IPv6]" or a name to resolve) at `port`. Resolving
  // a name, and each address in turn, may take at most `limit`, and none of them goes past
  // `deadline`. Failure: the resolver's error, or the last address's.
  [[nodiscard]] static std::expected<TcpConnection, TcpConnectError> open(
      std::string_view host, std::uint16_t port, std::chrono::milliseconds limit,
      SteadyTime deadline);

  TcpConnection(TcpConnection&& other) noexcept = default;
  TcpConnection& operator=(TcpConnection&& other) noexcept = default;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() override = default;

  // Writes all of `bytes` before `deadline`. Failure: the errno, ETIMEDOUT when the peer
  // had not taken them all by then.
  [[nodiscard]] std::expected<void, int> send_all(std::string_view bytes, SteadyTime deadline);

  // The connected socket, for questions about the connection itself; still owned here.
  int native_handle() const { return fd_.get(); }

  [[nodiscard]] std::expected<std::size_t, int> receive_some(char* buffer, std::size_t size,
                                                             std::chrono::milliseconds limit,
                                                             Expect expect) override;

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace kestrovin
