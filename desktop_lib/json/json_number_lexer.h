#pragma once

#include <cstddef>
#include <string_view>

#include "json/json_cursor.h"
#include "json/json_value.h"

namespace kestrovin {

// Lexes the number that starts at text[pos] ('-' or a digit) into `out`: an integer
// without fraction or exponent that fits is Unsigned (also "-0") or Negative, anything
// else a correctly rounded Double. A magnitude beyond the doubles is "number out of
// range"; one below them reads as zero.
JsonLex lex_json_number(std::string_view text, std::size_t pos, JsonValue& out);

}  // namespace kestrovin
