#include "json/json_reader.h"

#include "json/json_cursor.h"

namespace kestrovin {

Result<JsonValue> parse_json(std::string_view text) {
  JsonCursor cursor(text);
  JsonValue value;
  if (!cursor.parse_value(value, 0) || !cursor.expect_end()) return fail(cursor.error_text());
  return value;
}

}  // namespace kestrovin
