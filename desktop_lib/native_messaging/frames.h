#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/result.h"
#include "json/json_value.h"
#include "native_messaging/host_request.h"

namespace kestrovin {

// The most JSON text one frame may carry, in either direction: the browser refuses longer
// frames from the host, and the host refuses longer ones from the browser.
inline constexpr std::uint32_t kMaxMessageBytes = 1024 * 1024;

// Every frame starts with a length field: the byte count of its text as an unsigned 32-bit
// integer in this machine's byte order.
inline constexpr std::size_t kLengthFieldBytes = sizeof(std::uint32_t);

// Writes the length field announcing `length` bytes to the first 4 bytes at `field`.
inline void store_length_field(char* field, std::uint32_t length) {
  std::memcpy(field, &length, kLengthFieldBytes);
}

// The length the field in the first 4 bytes at `field` announces.
inline std::uint32_t load_length_field(const char* field) {
  std::uint32_t length = 0;
  std::memcpy(&length, field, kLengthFieldBytes);
  return length;
}

// The frame carrying `text` as it is, whatever its size or content (a text over
// `kMaxMessageBytes` makes a frame the receiver refuses). REQUIRES: `text` fits the field.
std::string frame_of(std::string_view text);

// Reads frames from a source through a buffer, so that many small frames cost few reads.
// It asks the source for more only when the frame being read lacks bytes, and takes
// whatever one read gives, so it never waits for bytes beyond the current frame.
class FrameReader {
 public:
  explicit FrameReader(ByteSource& source);

  // The next frame's text parsed as JSON, or nullopt when the input has ended before a
  // whole length field (or inside a refused text): the end of the conversation. Failures,
  // each a fault to answer before reading on: "message too large" (length over
  // `kMaxMessageBytes`; the text is skipped before the next frame is read), "failed to fill
  // whole buffer" (input ended inside the text), a read failure, or the JSON reader's
  // message.
  [[nodiscard]] Result<std::optional<JsonValue>> read_message();

  // True once a read of the input has failed: a fault of the input itself (a closed
  // descriptor, a directory, an I/O error) that every later read would meet again, so
  // the conversation cannot go on.
  bool input_failed() const { return input_failed_; }

 private:
  // Makes at least `wanted` unread bytes available when the input holds them. Gives
  // whether it did; false means the input ended first.
  [[nodiscard]] Result<bool> fill(std::size_t wanted);
  [[nodiscard]] Result<void> skip_refused_text();
  [[nodiscard]] Result<std::optional<JsonValue>> read_text(std::uint32_t length);
  // One read of the source, noting the end of the input and a failed read.
  [[nodiscard]] Result<std::size_t> read_some(char* into, std::size_t size);
  std::size_t buffered() const { return end_ - begin_; }
  // Makes the buffer its full size, the unread bytes kept at its start.
  void grow();

  ByteSource& source_;
  // Left uninitialised: reads write only what arrives, so a short conversation touches
  // only the pages its frames fill. Small at first, full size once a frame or a read
  // needs more.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Bytes of a refused frame still to be skipped.
  std::uint32_t to_skip_ = 0;
  bool input_ended_ = false;
  bool input_failed_ = false;
};

// The frame for `response`: the 4-byte native-order length, then the compact JSON text
// with the members id, ok, then data or error. A text longer than `max_text` bytes is
// replaced by the refusal "response too large: {} bytes" (a smaller limit than the
// browser's serves tests; REQUIRES: compact data was made under a limit of at least it),
// whose error text is then stored in `*refusal` when `refusal` is given.
std::string encode_frame(const HostResponse& response, std::size_t max_text = kMaxMessageBytes,
                         std::string* refusal = nullptr);

// Writes the frame for `response` to `sink` in one write (a gathered one for compact data,
// which is not copied), as `encode_frame` makes it (and with its `refusal`). Failure: the
// write's text.
[[nodiscard]] Result<void> write_message(ByteSink& sink, const HostResponse& response,
                                         std::string* refusal = nullptr);

}  // namespace kestrovin
