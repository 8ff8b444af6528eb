#pragma once

// The host's one UTF-8 codec: decoding a sequence, checking a run, encoding a code point.
// Well-formed means no overlong form, no surrogate and nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovin {

struct Utf8Sequence {
  char32_t code_point;  // valid only when `valid`
  std::size_t length;   // bytes taken: the sequence, or its maximal ill-formed prefix (>= 1)
  bool valid;
};

// The sequence at the start of `bytes`. An ill-formed one takes the length of its maximal
// subpart, so that a lossy decoder replaces the same bytes with U+FFFD as browsers do.
// REQUIRES: `bytes` is not empty.
Utf8Sequence decode_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8. ASCII is passed over sixteen bytes at a time:
// the JSON reader checks every string with non-ASCII bytes here.
bool is_well_formed_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`.
// REQUIRES: a Unicode scalar value (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kestrovin
