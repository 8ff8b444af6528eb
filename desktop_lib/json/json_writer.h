#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_value.h"

namespace kestrovin {

// Appends the compact JSON text of `value` (no white space, object members in key order,
// doubles in the shortest form that reads back as the same double and stays a double).
void append_json(std::string& out, const JsonValue& value);
std::string to_json(const JsonValue& value);

// The compact JSON text of `value` built at its final size: a sizing pass first, so that a
// large text never holds the slack and the copies of a growing string.
std::string to_json_exact(const JsonValue& value);

// Appends `s` as a quoted JSON string: `"` and `\` escaped, \b \f \n \r \t, other bytes
// below 0x20 as \u00xx; everything else (slash, 0x7F, non-ASCII) as it is.
void append_json_string(std::string& out, std::string_view s);

// Appends the double in the writer's notation, e.g. 1.5, 1.0, 1e100.
void append_json_double(std::string& out, double d);

// A text that keeps its first `limit` bytes (counting those `out` already holds, which
// should be no more than `limit`) and past them only counts: a text that is refused when
// too long is never built whole, and its full length is still known exactly. Once a piece
// does not fit, every later one is only counted, so the kept bytes are always a prefix.
class LimitedJsonText {
 public:
  LimitedJsonText(std::string& out, std::size_t limit);

  void append(std::string_view bytes);
  // As the free functions above, into this text.
  void append_json(const JsonValue& value);
  void append_json_string(std::string_view s);

  // The length of the whole text, kept and counted bytes.
  std::size_t size() const { return out_.size() + counted_; }
  bool within_limit() const { return counted_ == 0; }

 private:
  std::string& out_;
  std::size_t limit_;
  std::size_t counted_ = 0;
};

}  // namespace kestrovin
