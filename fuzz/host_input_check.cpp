// The host's input path: frame reading, the JSON reader, request decoding and the response
// encoder. The same bytes are also read as the text of one frame, so that plain JSON seeds
// reach the reader and the decoder directly, and every value read must survive the writer
// unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/checks.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_request.h"

namespace kestrovin::fuzz {
namespace {

// Encodes a response from the decoded request, without running any action.
Result<void> echo(const HostRequest& request) {
  const HostResponse response{.id = request.id,
                              .result = request.body ? Result<JsonValue>(*request.body)
                                                     : fail("unknown action: " + request.action)};
  const std::string frame = encode_frame(response);
  if (frame.size() < kLengthFieldBytes ||
      load_length_field(frame.data()) != frame.size() - kLengthFieldBytes) {
    return fail("the response frame's length field does not count its text");
  }
  return {};
}

// What the writer gives back reads as the same value and is written the same again; a
// text cut at a limit keeps a prefix of the whole and counts its full length.
Result<void> check_round_trip(const JsonValue& value) {
  const std::string text = to_json(value);
  const Result<JsonValue> again = parse_json(text);
  if (!again || !(*again == value) || to_json(*again) != text) {
    return fail("written JSON does not read back the same: " + text);
  }
  if (to_json_exact(value) != text) return fail("to_json_exact differs from to_json: " + text);
  const JsonValue copy = value;
  if (!(copy == value)) return fail("a copy differs: " + text);
  std::string cut;
  LimitedJsonText limited(cut, text.size() / 2);
  limited.append_json(value);
  if (limited.size() != text.size() || text.compare(0, cut.size(), cut) != 0) {
    return fail("a text cut at a limit is not a prefix of the whole: " + text);
  }
  return {};
}

Result<void> decode_and_echo(JsonValue message) {
  KV_TRY(check_round_trip(message));
  RequestResult<HostRequest> request = decode_host_request(std::move(message));
  if (request) KV_TRY(echo(*request));
  return {};
}

Result<void> read_frames(std::string_view bytes, std::size_t max_read) {
  StringSource source(bytes, max_read);
  FrameReader reader(source);
  // Every call consumes input or reports its end, so this loop ends.
  for (;;) {
    Result<std::optional<JsonValue>> message = reader.read_message();
    if (!message) continue;
    if (!*message) return {};
    KV_TRY(decode_and_echo(std::move(**message)));
  }
}

}  // namespace

Result<void> check_host_input(std::string_view bytes) {
  if (Result<JsonValue> value = parse_json(bytes)) KV_TRY(decode_and_echo(std::move(*value)));
  // The first byte picks how much one read hands out, to split frames at varied places.
  const std::size_t max_read = bytes.empty() ? 1 : std::size_t{std::uint8_t(bytes[0])} + 1;
  KV_TRY(read_frames(bytes, max_read));
  return read_frames(bytes, SIZE_MAX);
}

}  // namespace kestrovin::fuzz
