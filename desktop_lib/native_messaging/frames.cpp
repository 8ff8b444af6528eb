#include "native_messaging/frames.h"

#include <algorithm>
#include <cstring>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

// Large enough to take many small frames per read, small enough to stay in cache.
constexpr std::size_t kReadChunk = 64 * 1024;
// Enough for the one request a browser sends a host it starts for one message. A buffer of
// a full chunk would take the heap a page further at start-up, and a page first touched
// costs a host started per message more than its whole conversation's reading.
constexpr std::size_t kFirstChunk = 1024;
// The usual response is short; the frame grows in place when it is not.
constexpr std::size_t kInitialFrameCapacity = kLengthFieldBytes + 128;

// A response whose data is a value or an error text.
void append_response_json(LimitedJsonText& out, const HostResponse& response) {
  out.append("{\"id\":");
  out.append(std::to_string(response.id));
  if (response.ok()) {
    out.append(",\"ok\":true,\"data\":");
    out.append_json(std::get<JsonValue>(*response.result));
  } else {
    out.append(",\"ok\":false,\"error\":");
    out.append_json_string(response.result.error().text);
  }
  out.append("}");
}

// The compact data of `response`, or nullptr when it has a value or an error.
const CompactJson* compact_data(const HostResponse& response) {
  return response.ok() ? std::get_if<CompactJson>(&*response.result) : nullptr;
}

// The browser would drop the connection over a longer frame, losing every later answer.
// The refusal is short: under the browser's limit it is never refused itself, whatever the
// limit it replaces a text for.
// Its error text goes to `*refusal` when that is given.
std::string refusal_frame(std::uint64_t id, std::size_t text_bytes, std::string* refusal) {
  std::string error = "response too large: " + std::to_string(text_bytes) + " bytes";
  if (refusal) *refusal = error;
  return encode_frame({.id = id, .result = fail(std::move(error))}, kMaxMessageBytes);
}

// The frame for compact data up to the data: the length field and {"id":N,"ok":true,"data":
// (the data and the closing brace follow); or, when the text would be longer than
// `max_text`, the whole refusal frame.
struct CompactFrame {
  std::string head;
  bool refused;
};

CompactFrame compact_frame(std::uint64_t id, const CompactJson& data, std::size_t max_text,
                           std::string* refusal) {
  std::string head(kLengthFieldBytes, '\0');
  head += "{\"id\":";
  head += std::to_string(id);
  head += ",\"ok\":true,\"data\":";
  const std::size_t text_bytes = head.size() - kLengthFieldBytes + data.size() + 1;
  if (text_bytes > max_text || !data.kept()) return {refusal_frame(id, text_bytes, refusal), true};
  store_length_field(head.data(), static_cast<std::uint32_t>(text_bytes));
  return {std::move(head), false};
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
    : source_(source),
      buffer_(std::make_unique_for_overwrite<char[]>(kFirstChunk)),
      capacity_(kFirstChunk) {}

void FrameReader::grow() {
  std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(kReadChunk);
  std::memcpy(bigger.get(), buffer_.get() + begin_, buffered());
  end_ -= begin_;
  begin_ = 0;
  buffer_ = std::move(bigger);
  capacity_ = kReadChunk;
}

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
  // The length is given back as it is: when it grows the string, this library passes the new
  // capacity to the callback.
  text.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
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
    if (capacity_ < wanted) grow();
    if (capacity_ - begin_ < wanted) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t room = capacity_ - end_;
    Result<std::size_t> got = read_some(buffer_.get() + end_, room);
    if (!got) return fail(std::move(got.error()));
    end_ += *got;
    // A read that fills the room finds the input busy: many frames per read from now on.
    if (*got == room && capacity_ < kReadChunk) grow();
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
    Result<std::size_t> got = read_some(buffer_.get(), std::min<std::size_t>(capacity_, to_skip_));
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

std::string encode_frame(const HostResponse& response, std::size_t max_text, std::string* refusal) {
  if (const CompactJson* data = compact_data(response)) {
    CompactFrame frame = compact_frame(response.id, *data, max_text, refusal);
    if (frame.refused) return std::move(frame.head);
    frame.head.reserve(frame.head.size() + data->size() + 1);
    frame.head += data->text();
    frame.head += '}';
    return std::move(frame.head);
  }
  std::string frame;
  frame.reserve(kInitialFrameCapacity);
  frame.append(kLengthFieldBytes, '\0');
  // A text over the limit is only counted past it: a ten-megabyte answer is refused
  // without building ten megabytes of text first.
  LimitedJsonText text(frame, kLengthFieldBytes + max_text);
  append_response_json(text, response);
  std::size_t text_bytes = text.size() - kLengthFieldBytes;
  if (!text.within_limit()) return refusal_frame(response.id, text_bytes, refusal);
  store_length_field(frame.data(), static_cast<std::uint32_t>(text_bytes));
  return frame;
}

Result<void> write_message(ByteSink& sink, const HostResponse& response, std::string* refusal) {
  const CompactJson* data = compact_data(response);
  if (data == nullptr) return sink.write(encode_frame(response, kMaxMessageBytes, refusal));
  const CompactFrame frame = compact_frame(response.id, *data, kMaxMessageBytes, refusal);
  if (frame.refused) return sink.write(frame.head);
  // The data, often most of the frame, goes out from where it lies.
  const std::string_view pieces[] = {frame.head, data->text(), "}"};
  return sink.write_gathered(pieces);
}

}  // namespace kestrovin
