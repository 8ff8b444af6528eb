#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestrovin {

// Why `TcpConnection::open` failed.
struct TcpConnectError {
  enum class Stage { kResolve, kConnect };
  Stage stage;
  int code;                     // Resolve: a getaddrinfo code (EAI_*); Connect: an errno
  std::string message() const;  // the code's own text (gai_strerror or os_error_text)
};

// One TCP connection, closed when the object dies. Every wait for the peer is bounded by
// a limit given to the call; none of them raises SIGPIPE.
class TcpConnection {
 public:
  // Connects to `host` (dotted IPv4, "[IPv6]" or a name to resolve) at `port`, giving
  // each address at most `limit` to accept. Failure: the last address's error.
  [[nodiscard]] static std::expected<TcpConnection, TcpConnectError> open(
      std::string_view host, std::uint16_t port, std::chrono::milliseconds limit);

  TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Writes all of `bytes`, however long the peer takes to accept them. Failure: the errno.
  [[nodiscard]] std::expected<void, int> send_all(std::string_view bytes);

  // Whether bytes are likely there already (the rest of a message whose start came), so
  // that reading is tried before waiting, or only later (an answer to what was just sent).
  enum class Expect { kNow, kLater };

  // Reads what arrives next into `buffer` (at most `size` bytes) and gives the count; 0
  // means the peer closed its side. Failure: the errno, ETIMEDOUT when nothing came within
  // `limit` of a wait.
  [[nodiscard]] std::expected<std::size_t, int> receive_some(char* buffer, std::size_t size,
                                                             std::chrono::milliseconds limit,
                                                             Expect expect = Expect::kLater);

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrovin
