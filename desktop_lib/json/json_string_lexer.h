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

namespace json_internal {

// The reader's quick path for a string with escapes: decodes the string whose bytes start
// at `first` into `scratch` (as storage: its first `decoded` bytes are the string) and
// returns its closing quote, with the raw bytes or-ed into `seen`, or returns nullptr for
// anything but plain bytes and escapes of a character outside the surrogates, faults
// included: `lex_json_string` decides those. The UTF-8 of the result is left to check.
const char* decode_json_string_quickly(const char* first, const char* end, std::string& scratch,
                                       std::size_t& decoded, unsigned char& seen);

}  // namespace json_internal

}  // namespace kestrovin
