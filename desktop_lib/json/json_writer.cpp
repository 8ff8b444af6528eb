#include "json/json_writer.h"

#include <charconv>
#include <cmath>

#include "json/json_scan.h"

namespace kestrovin {
namespace {

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// "1e+100" and "1e-07" from the shortest form become "1e100" and "1e-7".
void append_exponent_form(std::string& out, std::string_view number) {
  const std::size_t e = number.find('e');
  out.append(number.substr(0, e + 1));
  std::size_t i = e + 1;
  if (number[i] == '+') ++i;
  if (number[i] == '-') out.push_back(number[i++]);
  while (i + 1 < number.size() && number[i] == '0') ++i;
  out.append(number.substr(i));
}

void append_array(std::string& out, const JsonArray& array) {
  out.push_back('[');
  bool first = true;
  for (const JsonValue& element : array) {
    if (!first) out.push_back(',');
    first = false;
    append_json(out, element);
  }
  out.push_back(']');
}

void append_object(std::string& out, const JsonObject& object) {
  out.push_back('{');
  bool first = true;
  for (const JsonMember& member : object) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, member.key);
    out.push_back(':');
    append_json(out, member.value);
  }
  out.push_back('}');
}

}  // namespace

void append_json(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::Unsigned: append_integer(out, value.as_unsigned()); return;
    case JsonValue::Kind::Negative: append_integer(out, value.as_negative()); return;
    case JsonValue::Kind::Double: append_json_double(out, value.as_double()); return;
    case JsonValue::Kind::String: append_json_string(out, value.as_string()); return;
    case JsonValue::Kind::Array: append_array(out, value.as_array()); return;
    case JsonValue::Kind::Object: append_object(out, value.as_object()); return;
  }
}

std::string to_json(const JsonValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* special = json_internal::find_json_special(p, end);
    out.append(p, special);
    if (special == end) break;
    append_escape(out, static_cast<unsigned char>(*special));
    p = special + 1;
  }
  out.push_back('"');
}

void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  const std::string_view shortest(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (shortest.find('e') != std::string_view::npos) {
    append_exponent_form(out, shortest);
  } else {
    out.append(shortest);
    // Without a point the text would read back as an integer.
    if (shortest.find('.') == std::string_view::npos) out += ".0";
  }
}

}  // namespace kestrovin
