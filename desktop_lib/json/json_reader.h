#pragma once

#include <string_view>

#include "base/result.h"
#include "json/json_value.h"

namespace kestrovin {

// Parses `text` as exactly one JSON value (RFC 8259, UTF-8) with optional white space
// around it. Failure: "{message} at line {line} column {column}", e.g.
// "EOF while parsing a value at line 1 column 0". Nesting deeper than 127 levels fails.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text);

}  // namespace kestrovin
