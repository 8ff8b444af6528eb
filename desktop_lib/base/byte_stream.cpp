#include "base/byte_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/os_error.h"

namespace kestrovin {

Result<std::size_t> FdSource::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text(errno));
    // Someone made the descriptor non-blocking: wait for data as a blocking read would.
    if (auto ready = wait_until_ready(fd_, POLLIN, std::nullopt); !ready) {
      return fail(os_error_text(ready.error()));
    }
  }
}

Result<void> FdSink::write(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes); !written) return fail(os_error_text(written.error()));
  return {};
}

Result<void> ByteSink::write_gathered(std::span<const std::string_view> pieces) {
  std::string whole;
  for (std::string_view piece : pieces) whole += piece;
  return write(whole);
}

Result<void> FdSink::write_gathered(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  make_room(size);
  if (auto written = write_all_gathered(fd_, pieces); !written) {
    return fail(os_error_text(written.error()));
  }
  return {};
}

// A pipe holds 64 KiB unless told otherwise: a longer write goes in pieces, each waiting
// for the reader to take the one before. A pipe that can hold the whole write takes it at
// once. Pipes are enlarged only as far as an unprivileged process may (1 MiB by default);
// anything else, or a failure, leaves the descriptor as it is.
void FdSink::make_room(std::size_t size) {
  constexpr std::size_t kDefaultPipe = 64 * 1024;
  constexpr std::size_t kMaxPipe = 1024 * 1024;
  if (size <= std::max(room_, kDefaultPipe) || room_ >= kMaxPipe) return;
  room_ = kMaxPipe;  // asked once for the most, whatever comes of it
  const int current = ::fcntl(fd_, F_GETPIPE_SZ);
  if (current < 0 || static_cast<std::size_t>(current) >= kMaxPipe) return;
  ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kMaxPipe));
}

Result<std::size_t> StringSource::read(char* buffer, std::size_t size) {
  std::size_t count = std::min({size, max_read_, bytes_.size() - consumed_});
  std::memcpy(buffer, bytes_.data() + consumed_, count);
  consumed_ += count;
  return count;
}

std::expected<void, int> write_all(int fd, std::string_view bytes,
                                   std::optional<SteadyTime> deadline, WriteCall call) {
  while (!bytes.empty()) {
    const ssize_t written = call == WriteCall::kSend
                                ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                : ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return std::unexpected(EIO);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    const auto ready = wait_until_ready(fd, POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(ETIMEDOUT);
  }
  return {};
}

std::expected<void, int> write_all_gathered(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kMaxPieces = 8;
  if (pieces.size() > kMaxPieces) {
    for (std::string_view piece : pieces) KV_TRY(write_all(fd, piece));
    return {};
  }
  iovec entries[kMaxPieces];
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    entries[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  iovec* next = entries;
  while (count > 0) {
    const ssize_t written = ::writev(fd, next, static_cast<int>(count));
    if (written == 0) return std::unexpected(EIO);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
      const auto ready = wait_until_ready(fd, POLLOUT, std::nullopt);
      if (!ready) return std::unexpected(ready.error());
      continue;
    }
    // Past the pieces written whole, into the one written in part.
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return {};
}

std::expected<bool, int> wait_until_ready(int fd, short events,
                                          std::optional<SteadyTime> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace kestrovin
