#include <array>
#include <bitset>
#include <cstdio>

#include "json/json_cursor.h"
#include "json/json_description.h"
#include "native_messaging/native_manifest.h"

namespace kestrovin {
namespace {

constexpr std::size_t kFieldCount = 5;
// Field order: the key order of the text and the element order of the array form.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"name", "description", "path",
                                                                   "type", "allowed_origins"};
constexpr std::size_t kUnknownField = kFieldCount;

std::size_t field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return kUnknownField;
}

// Reads the record in one pass over the text, stopping at the first fault.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text) : cursor_(text) {}

  Result<NativeManifest> read() {
    if (!read_record() || !cursor_.expect_end()) return fail(cursor_.error_text());
    return std::move(manifest_);
  }

 private:
  bool read_record() {
    switch (cursor_.skip_white_space()) {
      case JsonCursor::kEnd:
        return cursor_.fail_next(JsonError::kEofWhileParsingValue);
      case '{':
        return read_members();
      case '[':
        return read_elements();
      default:
        return fail_invalid_type("struct NativeManifest");
    }
  }

  bool read_members() {
    cursor_.advance();
    std::bitset<kFieldCount> seen;
    for (int c = cursor_.skip_white_space(); c != '}';) {
      if (c != '"') {
        return cursor_.fail_next(c == JsonCursor::kEnd ? JsonError::kEofWhileParsingObject
                                                       : JsonError::kKeyMustBeAString);
      }
      if (!read_member(seen)) return false;
      c = cursor_.skip_white_space();
      if (c == '}') break;
      if (c != ',') {
        return cursor_.fail_next(c == JsonCursor::kEnd ? JsonError::kEofWhileParsingObject
                                                       : JsonError::kExpectedObjectCommaOrEnd);
      }
      cursor_.advance();
      c = cursor_.skip_white_space();
      if (c == '}') return cursor_.fail_next(JsonError::kTrailingComma);
      if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingValue);
    }
    cursor_.advance();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!seen[i]) return cursor_.fail_here("missing field `" + std::string(kFieldNames[i]) + "`");
    }
    return true;
  }

  // One "key": value member; a key that is not a field is read and its value dropped.
  bool read_member(std::bitset<kFieldCount>& seen) {
    std::string key;
    if (!cursor_.parse_string(key)) return false;
    const std::size_t index = field_index(key);
    if (index != kUnknownField && seen[index]) {
      cursor_.skip_white_space();
      return cursor_.fail_here("duplicate field `" + key + "`");
    }
    const int c = cursor_.skip_white_space();
    if (c != ':') {
      return cursor_.fail_next(c == JsonCursor::kEnd ? JsonError::kEofWhileParsingObject
                                                     : JsonError::kExpectedColon);
    }
    cursor_.advance();
    if (index == kUnknownField) {
      JsonValue ignored;
      return cursor_.parse_value(ignored, 1);
    }
    seen.set(index);
    return read_field(index);
  }

  bool read_elements() {
    cursor_.advance();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      int c = cursor_.skip_white_space();
      if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingList);
      if (c == ']') {
        cursor_.advance();
        return cursor_.fail_here("invalid length " + std::to_string(i) +
                                 ", expected struct NativeManifest with 5 elements");
      }
      if (i > 0) {
        if (c != ',') return cursor_.fail_next(JsonError::kExpectedListCommaOrEnd);
        cursor_.advance();
        if (cursor_.skip_white_space() == ']') return cursor_.fail_next(JsonError::kTrailingComma);
      }
      if (!read_field(i)) return false;
    }
    return end_elements();
  }

  // After the fifth element only the closing bracket may follow.
  bool end_elements() {
    const int c = cursor_.skip_white_space();
    if (c == ']') {
      cursor_.advance();
      return true;
    }
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingList);
    if (c == ',') {
      cursor_.advance();
      if (cursor_.skip_white_space() == ']') return cursor_.fail_next(JsonError::kTrailingComma);
    }
    return cursor_.fail_next(JsonError::kTrailingCharacters);
  }

  bool read_field(std::size_t index) {
    switch (index) {
      case 0:
        return read_string(manifest_.name);
      case 1:
        return read_string(manifest_.description);
      case 2:
        return read_string(manifest_.path);
      case 3:
        return read_string(manifest_.type);
      default:
        return read_string_list(manifest_.allowed_origins);
    }
  }

  bool read_string(std::string& out) {
    const int c = cursor_.skip_white_space();
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingValue);
    if (c != '"') return fail_invalid_type("a string");
    return cursor_.parse_string(out);
  }

  bool read_string_list(std::vector<std::string>& out) {
    int c = cursor_.skip_white_space();
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingValue);
    if (c != '[') return fail_invalid_type("a sequence");
    cursor_.advance();
    out.clear();
    c = cursor_.skip_white_space();
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingList);
    while (c != ']') {
      if (!read_string(out.emplace_back())) return false;
      c = cursor_.skip_white_space();
      if (c == ']') break;
      if (c != ',') {
        return cursor_.fail_next(c == JsonCursor::kEnd ? JsonError::kEofWhileParsingList
                                                       : JsonError::kExpectedListCommaOrEnd);
      }
      cursor_.advance();
      c = cursor_.skip_white_space();
      if (c == ']') return cursor_.fail_next(JsonError::kTrailingComma);
    }
    cursor_.advance();
    return true;
  }

  // The value at the cursor is of the wrong kind. Arrays and objects are named at their
  // first byte; other values are read first (their own faults win) and named after them.
  bool fail_invalid_type(std::string_view expected) {
    const std::string tail = ", expected " + std::string(expected);
    const int c = cursor_.skip_white_space();
    if (c == '[') return cursor_.fail_here("invalid type: sequence" + tail);
    if (c == '{') return cursor_.fail_here("invalid type: map" + tail);
    JsonValue value;
    if (!cursor_.parse_value(value, 1)) return false;
    return cursor_.fail_here("invalid type: " + describe_json_value(value) + tail);
  }

  JsonCursor cursor_;
  NativeManifest manifest_;
};

}  // namespace

Result<NativeManifest> read_native_manifest(std::string_view text) {
  return ManifestReader(text).read();
}

}  // namespace kestrovin
