#pragma once

#include <string>
#include <string_view>

#include "json/json_value.h"

namespace kestrovin {

// Appends the compact JSON text of `value` (no white space, object members in key order,
// doubles in the shortest form that reads back as the same double and stays a double).
void append_json(std::string& out, const JsonValue& value);
std::string to_json(const JsonValue& value);

// Appends `s` as a quoted JSON string: `"` and `\` escaped, \b \f \n \r \t, other bytes
// below 0x20 as \u00xx; everything else (slash, 0x7F, non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view s);

// Appends the double in the writer's notation, e.g. 1.5, 1.0, 1e100.
void append_json_double(std::string& out, double d);

}  // namespace kestrovin
