#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrovin {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in ascending byte order of key, each key once.
using JsonObject = std::vector<JsonMember>;

// The one JSON value type. Numbers keep their kind: a non-negative integer is always
// `Unsigned`, a negative integer `Negative`, anything with a fraction or exponent (or an
// integer outside both ranges) `Double`.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Double, String, Array, Object };

  // The constructors are defined after `JsonMember`, which they need complete.
  JsonValue() noexcept;  // null
  JsonValue(std::nullptr_t) noexcept;
  explicit JsonValue(bool b) noexcept;
  // A non-negative integer.
  explicit JsonValue(std::uint64_t u) noexcept;
  // REQUIRES: i < 0 (non-negative integers are Unsigned).
  static JsonValue negative(std::int64_t i) noexcept;
  explicit JsonValue(double d) noexcept;
  explicit JsonValue(std::string s) noexcept;
  explicit JsonValue(std::string_view s);
  explicit JsonValue(const char* s);
  explicit JsonValue(JsonArray a) noexcept;
  // REQUIRES: `o` is sorted by key and has no duplicate keys (see `JsonObjectBuilder`).
  explicit JsonValue(JsonObject o) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // REQUIRES: the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // The member named `key` of an object, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue::JsonValue() noexcept = default;
inline JsonValue::JsonValue(std::nullptr_t) noexcept {}
inline JsonValue::JsonValue(bool b) noexcept : v_(b) {}
inline JsonValue::JsonValue(std::uint64_t u) noexcept : v_(u) {}
inline JsonValue JsonValue::negative(std::int64_t i) noexcept {
  JsonValue v;
  v.v_ = i;
  return v;
}
inline JsonValue::JsonValue(double d) noexcept : v_(d) {}
inline JsonValue::JsonValue(std::string s) noexcept : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) noexcept : v_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) noexcept : v_(std::move(o)) {}

// Builds an object from members given in any order; a later member replaces an earlier
// one with the same key, as reading a text that repeats a key does.
class JsonObjectBuilder {
 public:
  JsonObjectBuilder& set(std::string key, JsonValue value);
  JsonValue build() &&;

 private:
  JsonObject members_;
};

}  // namespace kestrovin
