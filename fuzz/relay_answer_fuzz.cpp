// Relays bytes as the 2xx body of a bridge answer both ways the host can: read into a value
// by the reader and written by the frame encoder, and made into compact text by the
// scanner. Both must give the same frame byte for byte: the same data, the same error
// text, the same "response too large" count. The first byte picks the frame's limit, most
// often a small one, so that short inputs reach the limit's every branch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json_compact.h"
#include "native_messaging/bridge_exchange.h"
#include "native_messaging/frames.h"

namespace kestrovin {
namespace {

void check_relay(const std::string& body, std::size_t limit) {
  const HostResponse through_value{.id = 7, .result = parse_bridge_answer(body)};
  const Result<CompactJson> compact = compact_bridge_answer(body, limit);
  // The reader's way is there only for texts the scanner refused wrongly.
  if (compact && compact->made() == CompactJson::Made::kThroughValue) __builtin_trap();
  const HostResponse compacted{.id = 7, .result = compact};
  if (encode_frame(through_value, limit) != encode_frame(compacted, limit)) __builtin_trap();
}

}  // namespace
}  // namespace kestrovin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kestrovin::check_relay(body, data[0]);
  kestrovin::check_relay(body, kestrovin::kMaxMessageBytes);
  return 0;
}
