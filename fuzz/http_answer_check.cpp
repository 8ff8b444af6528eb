// The bridge's answer as the relay meets it: raw response bytes read by the HTTP client's
// own response reading (interim heads, head, body by length, chunks or the end of the
// connection) and classified as the `bridge` action classifies the final response.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/checks.h"
#include "http/http_client.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "native_messaging/bridge_exchange.h"
#include "native_messaging/frames.h"

namespace kestrovin::fuzz {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kUrl = "http://127.0.0.1:37421/status";
// Memory never makes a read wait: the limits only have to be long enough not to matter.
constexpr HttpLimits kLimits{milliseconds(2000), milliseconds(10000), milliseconds(60000)};

// Bytes in memory handed out at most `piece` at a time, as a connection hands out what
// has arrived; then the end of the connection.
class MemorySource : public ResponseSource {
 public:
  MemorySource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::expected<std::size_t, int> receive_some(char* buffer, std::size_t size, milliseconds,
                                               Expect) override {
    const std::size_t count = std::min({size, piece_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

// The relay's outcome for `bytes` read in pieces of at most `piece` bytes.
Result<JsonValue> outcome(std::string_view bytes, std::size_t piece) {
  auto response =
      read_http_response(std::make_unique<MemorySource>(bytes, piece), std::string(kUrl), kLimits);
  if (!response) return fail(response.error().description());
  RequestResult<std::string> body = classify(*response);
  if (!body) return fail(std::move(body.error().text));
  return parse_bridge_answer(std::move(*body));
}

// The outcome as one comparable text.
std::string describe(const Result<JsonValue>& outcome) {
  return outcome ? "value: " + to_json(*outcome) : "error: " + outcome.error();
}

// The response the host would write for `outcome` must be a frame the browser takes: its
// text reads as JSON (an error text that is not UTF-8, say, would not).
Result<void> check_frame(Result<JsonValue> outcome) {
  const std::string frame = encode_frame({.id = 1, .result = std::move(outcome)});
  const std::string_view text = std::string_view(frame).substr(kLengthFieldBytes);
  if (load_length_field(frame.data()) != text.size()) {
    return fail("the response frame's length field does not count its text");
  }
  if (Result<JsonValue> read = parse_json(text); !read) {
    return fail("the response frame is not JSON (" + read.error() + "): " + std::string(text));
  }
  return {};
}

}  // namespace

Result<void> check_http_answer(std::string_view bytes) {
  Result<JsonValue> whole = outcome(bytes, SIZE_MAX);
  // The first byte picks the size of the pieces, to split the answer at varied places.
  const std::size_t piece = bytes.empty() ? 1 : std::size_t{std::uint8_t(bytes[0])} % 16 + 1;
  const std::string in_pieces = describe(outcome(bytes, piece));
  if (describe(whole) != in_pieces) {
    return fail("the outcome depends on how the answer arrives: " + describe(whole) + " whole, " +
                in_pieces + " in pieces of " + std::to_string(piece));
  }
  return check_frame(std::move(whole));
}

}  // namespace kestrovin::fuzz
