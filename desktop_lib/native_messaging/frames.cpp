#include "native_messaging/frames.h"

#include <algorithm>
#include <cstring>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

// Large enough to take many small frames per read, small enough to stay in cache.
constexpr std::size_t kReadChunk = 64 * 1024;
// The usual response is short; the frame grows in place when it is not.
constexpr std::size_t kInitialFrameCapacity = kLengthFieldBytes + 128;

void append_response_json(LimitedJsonText& out, const HostResponse& response) {
  out.append("{\"id\":");
  out.append(std::to_string(response.id));
  if (response.ok()) {
    out.append(",\"ok\":true,\"data\":");
    out.append_json(*response.result);
  } else {
    out.append(",\"ok\":false,\"error\":");
    out.append_json_string(response.result.error());
  }
  out.append("}");
}

}  // namespace

std::string frame_of(std::string_view text) {
  std::string frame;
  frame.reserve(kLengthFieldBytes + text.size());
  frame.append(kLengthFieldBytes, '\0');
  store_length_field(frame.data(), static_cast<std::uint32_t>(text.size()));
  return frame.append(text);
}

FrameReader::FrameReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {}

Result<std::optional<JsonValue>> FrameReader::read_message() {
  if (to_skip_ > 0) {
    KV_TRY(skip_refused_text());
    // The input ended inside the refused text: nothing more can follow.
    if (to_skip_ > 0) return std::nullopt;
  }
  Result<bool> filled = fill(kLengthFieldBytes);
  if (!filled) return fail(std::move(filled.error()));
  if (!*filled) return std::nullopt;
  const std::uint32_t length = load_length_field(buffer_.get() + begin_);
  begin_ += kLengthFieldBytes;
  if (length > kMaxMessageBytes) {
    // Skipped only on the next call, after the refusal has been answered.
    to_skip_ = length;
    return fail("message too large");
  }
  return read_text(length);
}

Result<std::optional<JsonValue>> FrameReader::read_text(std::uint32_t length) {
  if (length <= kReadChunk) {
    Result<bool> filled = fill(length);
    if (!filled || !*filled) {
      // Whatever part of the text came is dropped, and the rest skipped if it comes later.
      to_skip_ = length - static_cast<std::uint32_t>(buffered());
      begin_ = end_;
      if (!filled) return fail(std::move(filled.error()));
      return fail("failed to fill whole buffer");
    }
    std::string_view text(buffer_.get() + begin_, length);
    begin_ += length;
    return parse_json(text);
  }
  // Longer than the buffer: read straight into a text of exactly the announced size.
  // Not zero-filled first: the reads below write every byte that is kept.
  std::string text;
  text.resize_and_overwrite(length, [](char*, std::size_t size) { return size; });
  std::size_t have = buffered();
  std::memcpy(text.data(), buffer_.get() + begin_, have);
  begin_ = end_ = 0;
  while (have < length && !input_ended_) {
    Result<std::size_t> got = read_some(text.data() + have, length - have);
    if (!got) {
      to_skip_ = length - static_cast<std::uint32_t>(have);
      return fail(std::move(got.error()));
    }
    have += *got;
  }
  if (have < length) return fail("failed to fill whole buffer");
  return parse_json(text);
}

Result<bool> FrameReader::fill(std::size_t wanted) {
  while (buffered() < wanted) {
    if (input_ended_) return false;
    if (begin_ == end_) begin_ = end_ = 0;
    if (kReadChunk - begin_ < wanted) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    Result<std::size_t> got = read_some(buffer_.get() + end_, kReadChunk - end_);
    if (!got) return fail(std::move(got.error()));
    end_ += *got;
  }
  return true;
}

Result<void> FrameReader::skip_refused_text() {
  std::size_t from_buffer = std::min<std::size_t>(buffered(), to_skip_);
  begin_ += from_buffer;
  to_skip_ -= static_cast<std::uint32_t>(from_buffer);
  // Buffer-sized pieces, never asking for more than the refused text still holds.
  while (to_skip_ > 0 && !input_ended_) {
    begin_ = end_ = 0;
    Result<std::size_t> got = read_some(buffer_.get(), std::min<std::size_t>(kReadChunk, to_skip_));
    if (!got) return fail(std::move(got.error()));
    to_skip_ -= static_cast<std::uint32_t>(*got);
  }
  return {};
}

Result<std::size_t> FrameReader::read_some(char* into, std::size_t size) {
  Result<std::size_t> got = source_.read(into, size);
  if (!got) {
    input_failed_ = true;
  } else if (*got == 0) {
    input_ended_ = true;
  }
  return got;
}

std::string encode_frame(const HostResponse& response, std::string* refusal) {
  std::string frame;
  frame.reserve(kInitialFrameCapacity);
  frame.append(kLengthFieldBytes, '\0');
  // A text over the limit is only counted past it: a ten-megabyte answer is refused
  // without building ten megabytes of text first.
  LimitedJsonText text(frame, kLengthFieldBytes + kMaxMessageBytes);
  append_response_json(text, response);
  std::size_t text_bytes = text.size() - kLengthFieldBytes;
  if (!text.within_limit()) {
    // The browser would drop the connection over a longer frame, losing every later answer.
    std::string error = "response too large: " + std::to_string(text_bytes) + " bytes";
    if (refusal) *refusal = error;
    return encode_frame({.id = response.id, .result = fail(std::move(error))});
  }
  store_length_field(frame.data(), static_cast<std::uint32_t>(text_bytes));
  return frame;
}

Result<void> write_message(ByteSink& sink, const HostResponse& response, std::string* refusal) {
  return sink.write(encode_frame(response, refusal));
}

}  // namespace kestrovin
