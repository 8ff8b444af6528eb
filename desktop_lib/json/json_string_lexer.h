#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_cursor.h"

namespace kestrovin {

// Lexes the string whose opening quote is at text[pos - 1] and points `out` at its decoded
// bytes: into `text` itself when the string has no escapes, else into `scratch` (replacing
// what it held). Invalid UTF-8 is reported at the closing quote, so a control character or
// bad escape earlier in the string wins over it.
JsonLex lex_json_string(std::string_view text, std::size_t pos, std::string& scratch,
                        std::string_view& out);

}  // namespace kestrovin
