#include "json/json_number_lexer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kestrovin {
namespace {

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  return pos;
}

// The digits of an integer without fraction or exponent; false when they exceed u64.
bool digits_to_u64(std::string_view digits, std::uint64_t& out) {
  std::uint64_t value = 0;
  if (digits.size() < 20) {
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    out = value;
    return true;
  }
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return false;
    }
  }
  out = value;
  return true;
}

// Whether a number the doubles cannot hold is too large (rather than too small): the
// decimal exponent of its first significant digit decides, and for such numbers it is
// hundreds away from zero.
bool beyond_double_range_is_large(std::string_view number) {
  if (number[0] == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;  // zero, whatever its exponent
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // 3 for "123", 0 for "0.5", -2 for "0.001".
  const std::int64_t magnitude = first < point ? static_cast<std::int64_t>(point - first)
                                               : -static_cast<std::int64_t>(first - point - 1);
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    if (number[i] == '+' || number[i] == '-') negative_exponent = number[i++] == '-';
    for (; i < number.size() && exponent < 1'000'000'000'000; ++i) {
      exponent = exponent * 10 + (number[i] - '0');
    }
  }
  return magnitude + (negative_exponent ? -exponent : exponent) > 0;
}

JsonLex lex_double(std::string_view text, std::size_t start, std::size_t end, JsonValue& out) {
  const std::string_view number = text.substr(start, end - start);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (beyond_double_range_is_large(number)) return {JsonError::kNumberOutOfRange, end};
    value = number[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != number.data() + number.size()) {
    return {JsonError::kInvalidNumber, end};  // not reached: the syntax was checked
  }
  out = JsonValue(value);
  return {JsonError::kNone, end};
}

JsonLex lex_integer(std::string_view text, std::size_t start, std::size_t end, JsonValue& out) {
  const bool negative = text[start] == '-';
  const std::size_t digits_start = negative ? start + 1 : start;
  std::uint64_t magnitude = 0;
  if (!digits_to_u64(text.substr(digits_start, end - digits_start), magnitude)) {
    return lex_double(text, start, end, out);
  }
  constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
  if (!negative || magnitude == 0) {
    out = JsonValue(magnitude);  // "-0" has no negative integer form: it is 0
  } else if (magnitude <= kNegativeLimit) {
    out = JsonValue::negative(static_cast<std::int64_t>(0 - magnitude));
  } else {
    return lex_double(text, start, end, out);
  }
  return {JsonError::kNone, end};
}

// Lexes the exponent after 'e'/'E' at text[pos]. An exponent too large for 32 bits with
// a non-zero significand is out of range as soon as that digit is read.
JsonLex lex_exponent(std::string_view text, std::size_t pos, bool zero_significand) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size()) return {JsonError::kEofWhileParsingValue, text.size()};
  const char first = text[pos++];
  if (!is_ascii_digit(first)) return {JsonError::kInvalidNumber, pos};
  std::int64_t exponent = first - '0';
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    exponent = exponent * 10 + (text[pos++] - '0');
    if (exponent > kMax) {
      if (!negative && !zero_significand) return {JsonError::kNumberOutOfRange, pos};
      return {JsonError::kNone, skip_digits(text, pos)};
    }
  }
  return {JsonError::kNone, pos};
}

bool all_zero_digits(std::string_view s) {
  for (char c : s) {
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

}  // namespace

JsonLex lex_json_number(std::string_view text, std::size_t pos, JsonValue& out) {
  const std::size_t start = pos;
  if (text[pos] == '-') ++pos;
  if (pos == text.size()) return {JsonError::kEofWhileParsingValue, text.size()};
  const char first = text[pos++];
  if (first == '0') {
    // Only one leading zero.
    if (pos < text.size() && is_ascii_digit(text[pos])) return {JsonError::kInvalidNumber, pos + 1};
  } else if (is_ascii_digit(first)) {
    pos = skip_digits(text, pos);
  } else {
    return {JsonError::kInvalidNumber, pos};
  }
  bool is_double = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (pos == text.size()) return {JsonError::kEofWhileParsingValue, text.size()};
    if (!is_ascii_digit(text[pos])) return {JsonError::kInvalidNumber, pos + 1};
    pos = skip_digits(text, pos);
    is_double = true;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    const bool zero = all_zero_digits(text.substr(start, pos - start));
    const JsonLex exponent = lex_exponent(text, pos + 1, zero);
    if (exponent.error != JsonError::kNone) return exponent;
    pos = exponent.at;
    is_double = true;
  }
  return is_double ? lex_double(text, start, pos, out) : lex_integer(text, start, pos, out);
}

}  // namespace kestrovin
