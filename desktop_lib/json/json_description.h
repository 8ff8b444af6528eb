#pragma once

#include <string>
#include <string_view>

#include "json/json_value.h"

namespace kestrovin {

// How a decoding failure names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence" or "map". In a string,
// `"` and `\` are backslashed, tab, CR and LF written as \t \r \n, other control
// characters as \u{hex}.
std::string describe_json_value(const JsonValue& value);

// The kind that `describe_json_value` names: "null", "boolean", "integer", "floating point",
// "string", "sequence" or "map". Only a boolean, a number or a string is followed by the
// value itself.
std::string_view json_kind_name(const JsonValue& value);

}  // namespace kestrovin
