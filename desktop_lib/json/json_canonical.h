#pragma once

// Whether a JSON text is already in the writer's compact form. Internal to the JSON library:
// `compact_json` asks it first, as nearly every bridge answer is.

#include <cstddef>
#include <optional>
#include <string>

#include "base/ascii.h"

namespace kestrovin::json_internal {

// What a quick walk makes of a text: a JSON text is mostly compact already, or becomes so
// by writing its objects' members in key order (an application writes them in the order
// it declares them). The walk takes `text` when it is one value with only white space
// around it, the reader takes it, and the writer would write the value back as its bytes
// but for the order of members: well-formed UTF-8, no white space between tokens, object
// keys without escapes and each once, only the escapes the writer writes, and numbers as
// it writes them. Any other text, well-formed or not, is left to the scanner and the
// reader (nullopt).
struct QuickCompact {
  std::size_t begin;  // where the value lies in the text
  std::size_t end;
  bool reordered;  // members had to be put in key order: the compact text is `text`
  bool kept;       // (reordered) `text` was written: its size is within the limit
  std::string text;
};
// REQUIRES: text.size() < 2^32.
[[nodiscard]] std::optional<QuickCompact> quick_compact(const std::string& text, std::size_t limit);

// Whether the fixed-point number [begin, end) (`digits` its integer part after any sign,
// `fraction` the first digit after its point) is written back by the writer as it is: at
// most 15 significant digits (any such decimal reads back exactly), the last not 0, and
// the fixed form no longer than the exponent form (the writer writes the shorter one).
[[nodiscard]] bool canonical_fixed(const char* begin, const char* digits, const char* fraction,
                                   const char* end);

// The end of the number at `p` when the writer writes it back exactly as it stands: an
// integer that fits its kind (unsigned up to 19 digits, negative up to 18), but "-0", or a
// fixed-point double as `canonical_fixed` says. nullptr for any other number, and for what
// is no number at all: those are the lexer's and the writer's to tell apart.
// REQUIRES: the text goes on past the number (a NUL or any other byte ends it).
[[gnu::always_inline]] inline const char* canonical_number_end(const char* p) {
  const char* q = p;
  if (*q == '-') ++q;
  const char* const digits = q;
  if (*q == '0') {
    ++q;
  } else if (is_ascii_digit(*q)) {
    do {
      ++q;
    } while (is_ascii_digit(*q));
  } else {
    return nullptr;
  }
  if (*q == '.') {
    const char* const fraction = ++q;
    while (is_ascii_digit(*q)) ++q;
    if (q == fraction || *q == 'e' || *q == 'E' || !canonical_fixed(p, digits, fraction, q)) {
      return nullptr;
    }
    return q;
  }
  if (*q == 'e' || *q == 'E') return nullptr;
  const bool negative = digits != p;
  if (static_cast<std::size_t>(q - digits) > (negative ? 18u : 19u) ||
      (negative && *digits == '0')) {
    return nullptr;
  }
  return q;
}

// Whether the escape at `q` (a backslash, `end` the end of the text) is one the writer
// writes; then `q` moves past it. The writer escapes '"', '\\' and the bytes below 0x20,
// those with a short form by it and the others as \u00xx in lower-case hex.
[[nodiscard]] bool canonical_escape(const char*& q, const char* end);

}  // namespace kestrovin::json_internal
