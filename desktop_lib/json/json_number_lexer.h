#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "base/ascii.h"
#include "json/json_cursor.h"
#include "json/json_decimal.h"
#include "json/json_value.h"

namespace kestrovin {

// Lexes the number that starts at text[pos] ('-' or a digit) into `out`: an integer
// without fraction or exponent that fits is Unsigned (also "-0") or Negative, anything
// else a correctly rounded Double. A magnitude beyond the doubles is "number out of
// range"; one below them reads as zero.
JsonLex lex_json_number(std::string_view text, std::size_t pos, JsonValue& out);

namespace json_internal {

// The numbers of most texts, as `lex_json_number` reads them but quicker: an integer of up
// to 19 digits, or digits with a fraction (19 in all) whose value without the point fits
// in a double's 53 bits. That value and the power of ten are exact, so the one division
// rounds correctly, as reading the decimal text does. Returns the end of the number, or
// nullptr (with `out` untouched) for anything else, faults included: `lex_json_number`
// decides those. REQUIRES: p < end and *p is '-' or a digit.
inline const char* lex_json_number_quickly(const char* p, const char* end, JsonValue& out) {
  const bool negative = *p == '-';
  const char* q = p + (negative ? 1 : 0);
  const char* const digits = q;
  if (q == end || !is_ascii_digit(*q)) return nullptr;
  std::uint64_t value = static_cast<std::uint64_t>(*q++ - '0');
  if (value != 0) {
    while (q != end && is_ascii_digit(*q) && q - digits < 19) {
      value = value * 10 + static_cast<std::uint64_t>(*q++ - '0');
    }
  }
  if (q == end || (*q != '.' && (*q | 0x20) != 'e')) {
    if (q != end && is_ascii_digit(*q)) return nullptr;  // a leading zero, or 20 digits
    if (!negative || value == 0) {
      out = JsonValue(value);
    } else if (value <= std::uint64_t{1} << 63) {
      out = JsonValue::negative(static_cast<std::int64_t>(0 - value));
    } else {
      return nullptr;
    }
    return q;
  }
  if (*q != '.') return nullptr;
  const char* const fraction = ++q;
  while (q != end && is_ascii_digit(*q) && q - digits < 20) {
    value = value * 10 + static_cast<std::uint64_t>(*q++ - '0');
  }
  const auto places = static_cast<std::size_t>(q - fraction);
  if (places == 0 || places >= std::size(kExactPowersOfTen) || value > (std::uint64_t{1} << 53)) {
    return nullptr;
  }
  if (q != end && (is_ascii_digit(*q) || (*q | 0x20) == 'e')) return nullptr;
  const double magnitude = static_cast<double>(value) / kExactPowersOfTen[places];
  out = JsonValue(negative ? -magnitude : magnitude);
  return q;
}

}  // namespace json_internal
}  // namespace kestrovin
