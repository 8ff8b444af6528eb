// Feeds bytes to the host's input path: frame reading, the JSON reader, request decoding
// and the response encoder. The same bytes are also read as the text of one frame, so that
// plain JSON seeds reach the reader and the decoder directly, and every value read must
// survive the writer unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_request.h"

namespace kestrovin {
namespace {

// Encodes a response from the decoded request, without running any action.
void echo(const HostRequest& request) {
  const HostResponse response{.id = request.id,
                              .result = request.body ? Result<JsonValue>(*request.body)
                                                     : fail("unknown action: " + request.action)};
  const std::string frame = encode_frame(response);
  if (frame.size() < kLengthFieldBytes ||
      load_length_field(frame.data()) != frame.size() - kLengthFieldBytes) {
    __builtin_trap();
  }
}

// What the writer gives back reads as the same value and is written the same again; a
// text cut at a limit keeps a prefix of the whole and counts its full length.
void check_round_trip(const JsonValue& value) {
  const std::string text = to_json(value);
  const Result<JsonValue> again = parse_json(text);
  if (!again || !(*again == value) || to_json(*again) != text) __builtin_trap();
  if (to_json_exact(value) != text) __builtin_trap();
  const JsonValue copy = value;
  if (!(copy == value)) __builtin_trap();
  std::string cut;
  LimitedJsonText limited(cut, text.size() / 2);
  limited.append_json(value);
  if (limited.size() != text.size() || text.compare(0, cut.size(), cut) != 0) __builtin_trap();
}

void decode_and_echo(JsonValue message) {
  check_round_trip(message);
  Result<HostRequest> request = decode_host_request(std::move(message));
  if (request) echo(*request);
}

void read_frames(std::string_view bytes, std::size_t max_read) {
  StringSource source(bytes, max_read);
  FrameReader reader(source);
  // Every call consumes input or reports its end, so this loop ends.
  for (;;) {
    Result<std::optional<JsonValue>> message = reader.read_message();
    if (!message) continue;
    if (!*message) return;
    decode_and_echo(std::move(**message));
  }
}

}  // namespace
}  // namespace kestrovin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (kestrovin::Result<kestrovin::JsonValue> value = kestrovin::parse_json(bytes)) {
    kestrovin::decode_and_echo(std::move(*value));
  }
  // The first byte picks how much one read hands out, to split frames at varied places.
  std::size_t max_read = size == 0 ? 1 : std::size_t{data[0]} + 1;
  kestrovin::read_frames(bytes, max_read);
  kestrovin::read_frames(bytes, SIZE_MAX);
  return 0;
}
