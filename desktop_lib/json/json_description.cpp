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

std::string_view json_kind_name(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "boolean";
    case JsonValue::Kind::kUnsigned:
    case JsonValue::Kind::kNegative:
      return "integer";
    case JsonValue::Kind::kDouble:
      return "floating point";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "sequence";
    case JsonValue::Kind::kObject:
      return "map";
  }
  return "value";
}

std::string describe_json_value(const JsonValue& value) {
  std::string out(json_kind_name(value));
  switch (value.kind()) {
    case JsonValue::Kind::kBool:
      return out + (value.as_bool() ? " `true`" : " `false`");
    case JsonValue::Kind::kUnsigned:
      return out + " `" + std::to_string(value.as_unsigned()) + "`";
    case JsonValue::Kind::kNegative:
      return out + " `" + std::to_string(value.as_negative()) + "`";
    case JsonValue::Kind::kDouble:
      out += " `";
      append_json_double(out, value.as_double());
      return out + "`";
    case JsonValue::Kind::kString:
      return out + " " + quoted_for_message(value.as_string());
    default:
      return out;
  }
}

}  // namespace kestrovin
