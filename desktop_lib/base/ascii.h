#pragma once

// ASCII letters and digits, where the protocols read them byte by byte (JSON numbers, URL
// ports and hosts, HTTP header names, extension origins, the bridge's port): no locale,
// every other byte no letter or digit and unchanged.

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrovin {

// True for A-Z and a-z. `c` may be a byte or a parser's negative end-of-input marker,
// which is no letter.
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for 0-9. `c` may be a byte or a parser's negative end-of-input marker, which is no
// digit.
constexpr bool is_ascii_digit(int c) { return static_cast<unsigned>(c - '0') < 10; }

// True when `text` is one or more of 0-9 and nothing else.
constexpr bool is_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

// `c` with A-Z lowered / a-z raised; any other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// `text` with A-Z lowered.
inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// True when `a` and `b` are the same once A-Z are lowered in both.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The value of the hex digit `c` (0-9, a-f, A-F), or -1 when it is none.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kestrovin
