#include <array>
#include <bitset>
#include <cstdio>

#include "json/json_cursor.h"
#include "json/json_description.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

constexpr std::size_t kFieldCount = 5;
using FieldNames = std::array<std::string_view, kFieldCount>;
constexpr std::size_t kUnknownField = kFieldCount;

// What tells the two kinds of manifest apart: the key of the list, the record's name in
// texts, and where the list goes. Field order is the key order of the text and the element
// order of the array form.
struct ChromiumKind {
  static constexpr FieldNames kFieldNames = {"name", "description", "path", "type",
                                             "allowed_origins"};
  static constexpr std::string_view kRecord = "struct NativeManifest";
  static std::vector<std::string>& list(NativeManifest& m) { return m.allowed_origins; }
};
struct FirefoxKind {
  static constexpr FieldNames kFieldNames = {"name", "description", "path", "type",
                                             "allowed_extensions"};
  static constexpr std::string_view kRecord = "struct FirefoxManifest";
  static std::vector<std::string>& list(FirefoxManifest& m) { return m.allowed_extensions; }
};

// Reads the record in one pass over the text, stopping at the first fault.
template <class Manifest, class Kind>
class ManifestReader {
 public:
  static constexpr const FieldNames& kFieldNames = Kind::kFieldNames;

  explicit ManifestReader(std::string_view text) : cursor_(text) {}

  Result<Manifest> read() {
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
        return fail_invalid_type(Kind::kRecord);
    }
  }

  bool read_members() {
    std::bitset<kFieldCount> seen;
    std::size_t index = kUnknownField;
    const auto on_key = [&](std::string_view key) {
      index = field_index(key);
      if (index == kUnknownField || !seen[index]) return true;
      return cursor_.fail_here("duplicate field `" + std::string(key) + "`");
    };
    // A key that is not a field has its value read and dropped.
    const auto on_value = [&] {
      if (index == kUnknownField) {
        JsonValue ignored;
        return cursor_.parse_value(ignored, 1);
      }
      seen.set(index);
      return read_field(index);
    };
    if (!cursor_.walk_object(0, on_key, on_value)) return false;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (!seen[i]) return cursor_.fail_here("missing field `" + std::string(kFieldNames[i]) + "`");
    }
    return true;
  }

  // The fields in their order; after the fifth only the closing bracket may follow.
  bool read_elements() {
    std::size_t count = 0;
    const auto on_element = [&] { return read_field(count++); };
    if (!cursor_.walk_array(0, on_element, kFieldCount)) return false;
    if (count == kFieldCount) return true;
    return cursor_.fail_here("invalid length " + std::to_string(count) + ", expected " +
                             std::string(Kind::kRecord) + " with 5 elements");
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
        return read_string_list(Kind::list(manifest_));
    }
  }

  bool read_string(std::string& out) {
    const int c = cursor_.skip_white_space();
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingValue);
    if (c != '"') return fail_invalid_type("a string");
    return cursor_.parse_string(out);
  }

  bool read_string_list(std::vector<std::string>& out) {
    const int c = cursor_.skip_white_space();
    if (c == JsonCursor::kEnd) return cursor_.fail_next(JsonError::kEofWhileParsingValue);
    if (c != '[') return fail_invalid_type("a sequence");
    out.clear();
    return cursor_.walk_array(1, [&] { return read_string(out.emplace_back()); });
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

  static std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFieldNames[i] == key) return i;
    }
    return kUnknownField;
  }

  JsonCursor cursor_;
  Manifest manifest_;
};

}  // namespace

Result<NativeManifest> read_native_manifest(std::string_view text) {
  return ManifestReader<NativeManifest, ChromiumKind>(text).read();
}

Result<FirefoxManifest> read_firefox_manifest(std::string_view text) {
  return ManifestReader<FirefoxManifest, FirefoxKind>(text).read();
}

}  // namespace kestrovin
