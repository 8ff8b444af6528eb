// The relay of a bridge answer both ways the host has: read into a value by the reader and
// written by the frame encoder, and made into compact text by the scanner. Both must give
// the same frame byte for byte: the same data, the same error text, the same "response too
// large" count. The first byte picks a frame limit, most often a small one, so that short
// inputs reach every branch of the limit; the real limit is checked too.
#include <string>

#include "fuzz/checks.h"
#include "json/json_compact.h"
#include "native_messaging/bridge_exchange.h"
#include "native_messaging/frames.h"

namespace kestrovin::fuzz {
namespace {

Result<void> relay_both_ways(const std::string& body, std::size_t limit) {
  const HostResponse through_value{.id = 7, .result = parse_bridge_answer(body)};
  const Result<CompactJson> compact = compact_bridge_answer(body, limit);
  // The reader's way is there only for texts the scanner refused wrongly.
  if (compact && compact->made() == CompactJson::Made::kThroughValue) {
    return fail("the scanner sent a text the long way (limit " + std::to_string(limit) + ")");
  }
  const HostResponse compacted{.id = 7, .result = compact};
  if (encode_frame(through_value, limit) != encode_frame(compacted, limit)) {
    return fail("the two ways give different frames (limit " + std::to_string(limit) + ")");
  }
  return {};
}

}  // namespace

Result<void> check_relay_answer(std::string_view bytes) {
  if (bytes.empty()) return {};
  const std::string body(bytes.substr(1));
  KV_TRY(relay_both_ways(body, static_cast<unsigned char>(bytes[0])));
  return relay_both_ways(body, kMaxMessageBytes);
}

}  // namespace kestrovin::fuzz
