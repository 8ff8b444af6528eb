#pragma once

#include <chrono>
#include <cstddef>
#include <expected>

namespace kestrovin {

// Where the bytes of an HTTP response come from: the exchange's TCP connection, or bytes
// in memory when the response reading is fuzzed.
class ResponseSource {
 public:
  // Whether bytes are likely there already (the rest of a message whose start came), so
  // that reading is tried before waiting, or only later (an answer to what was just sent).
  enum class Expect { kNow, kLater };

  virtual ~ResponseSource() = default;
  // Reads what arrives next into `buffer` (at most `size` bytes) and gives the count; 0
  // means the peer closed its side. Failure: the errno, ETIMEDOUT when nothing came within
  // `limit` of a wait.
  [[nodiscard]] virtual std::expected<std::size_t, int> receive_some(
      char* buffer, std::size_t size, std::chrono::milliseconds limit, Expect expect) = 0;
};

}  // namespace kestrovin
