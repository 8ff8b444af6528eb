#include "json/json_reader.h"

namespace kestrovin {

Result<JsonValue> parse_json(std::string_view) { return fail("not implemented yet"); }

}  // namespace kestrovin
