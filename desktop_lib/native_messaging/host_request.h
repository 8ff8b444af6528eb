#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json_compact.h"
#include "json/json_value.h"
#include "native_messaging/request_error.h"

namespace kestrovin {

// One request of the extension. Optional fields given as JSON null are absent.
struct HostRequest {
  std::uint64_t id = 0;
  std::string action;
  std::optional<std::string> method;
  std::optional<std::string> path;
  std::optional<JsonValue> body;
  std::optional<std::string> token;
  std::optional<std::string> extension_id;
};

// The data of a request that succeeded: a value, or a text already in the writer's compact
// form (a bridge answer relayed without being read into a value), written as it is.
using ResponseData = std::variant<JsonValue, CompactJson>;

// One response: the data of a request that succeeded, or the error of one that did not
// (written as "ok" with "data", or not "ok" with the error's text as "error").
struct HostResponse {
  std::uint64_t id = 0;
  RequestResult<ResponseData> result;
  bool ok() const { return result.has_value(); }
};

// Decodes a request from the object form or the array form (fields in declaration order).
// Failure: the decoding text without prefix, e.g. "missing field `action`"; the log is told
// the kind of a value the text shows ("invalid type: string [not logged], expected u64").
[[nodiscard]] RequestResult<HostRequest> decode_host_request(JsonValue value);

}  // namespace kestrovin
