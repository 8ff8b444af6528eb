#include "json/json_writer.h"

namespace kestrovin {

void append_json(std::string&, const JsonValue&) {}
std::string to_json(const JsonValue&) { return {}; }
void append_json_string(std::string&, std::string_view) {}
void append_json_double(std::string&, double) {}

}  // namespace kestrovin
