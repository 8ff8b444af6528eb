#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// Where incoming bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least 1 and at most `size` bytes into `buffer`, waiting only until some are
  // available. 0 means the input has ended. Failure: "{} (os error {})".
  [[nodiscard]] virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// Where outgoing bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`. Failure: "{} (os error {})"; some bytes may have been written.
  [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
  // Writes all of `pieces`, one after the other, as `write` writes their concatenation
  // (by default it is built and written; a sink may write the pieces where they lie).
  [[nodiscard]] virtual Result<void> write_gathered(std::span<const std::string_view> pieces);
};

// A file descriptor as a byte stream; interrupted calls are repeated, and a non-blocking
// descriptor with nothing to read is waited for, so a read fails only for a fault that
// will come again. Does not own `fd`.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  int fd_;
};

// Writes through `write_all`, without a deadline; pieces through `write_all_gathered`.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  [[nodiscard]] Result<void> write(std::string_view bytes) override;
  [[nodiscard]] Result<void> write_gathered(std::span<const std::string_view> pieces) override;

 private:
  void make_room(std::size_t size);

  int fd_;
  std::size_t room_ = 0;  // what the descriptor was last made to hold, if anything
};

// Bytes held in memory, handed out at most `max_read` at a time. Does not own `bytes`.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes, std::size_t max_read = SIZE_MAX)
      : bytes_(bytes), max_read_(max_read) {}
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size) override;
  // How many bytes have been handed out so far.
  std::size_t consumed() const { return consumed_; }

 private:
  std::string_view bytes_;
  std::size_t max_read_;
  std::size_t consumed_ = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The call `write_all` hands bytes over with: `kWrite` for any descriptor; `kSend` for a
// socket, sent with MSG_NOSIGNAL so that a peer which has gone is EPIPE, never SIGPIPE.
enum class WriteCall { kWrite, kSend };

// Writes all of `bytes` to `fd`, repeating interrupted and partial writes. A non-blocking
// descriptor that is full is waited for until `deadline` (none: for as long as it takes).
// Failure: the errno; ETIMEDOUT when the deadline passed first, EIO when a write took
// nothing. Some bytes may have been written.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes,
                                                 std::optional<SteadyTime> deadline = std::nullopt,
                                                 WriteCall call = WriteCall::kWrite);

// As `write_all` without a deadline for the concatenation of `pieces`, handed over with
// writev so that the pieces need not be copied together first.
[[nodiscard]] std::expected<void, int> write_all_gathered(int fd,
                                                          std::span<const std::string_view> pieces);

// Waits until `fd` is ready for one of `events` (poll flags) or `deadline` passes (none: no
// limit); it is polled at least once. Gives whether it became ready; a hang-up or error
// on `fd` counts as ready. Failure: the errno of poll.
[[nodiscard]] std::expected<bool, int> wait_until_ready(int fd, short events,
                                                        std::optional<SteadyTime> deadline);

// Makes reads and writes on `fd` give EAGAIN instead of waiting.
void set_non_blocking(int fd);

}  // namespace kestrovin
