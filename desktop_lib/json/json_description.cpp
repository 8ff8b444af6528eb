#include "json/json_description.h"

#include <cstdio>
#include <string_view>

#include "json/json_writer.h"

namespace kestrovin {
namespace {

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kUnsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case JsonValue::Kind::kNegative:
      return "integer `" + std::to_string(value.as_negative()) + "`";
    case JsonValue::Kind::kDouble: {
      std::string out = "floating point `";
      append_json_double(out, value.as_double());
      return out + "`";
    }
    case JsonValue::Kind::kString:
      return "string " + quoted_for_message(value.as_string());
    case JsonValue::Kind::kArray:
      return "sequence";
    case JsonValue::Kind::kObject:
      return "map";
  }
  return "value";
}

}  // namespace kestrovin
