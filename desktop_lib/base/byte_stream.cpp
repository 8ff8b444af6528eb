#include "base/byte_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
