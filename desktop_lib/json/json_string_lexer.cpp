#include "json/json_string_lexer.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json_scan.h"

namespace kestrovin {
namespace {

using json_internal::find_json_special;

// Four hex digits at text[pos]. Fewer than four bytes left counts as the text ending
// inside the string, whatever those bytes are.
JsonLex lex_hex4(std::string_view text, std::size_t pos, unsigned& out) {
  if (text.size() - pos < 4) return {JsonError::kEofWhileParsingString, text.size()};
  unsigned value = 0;
  for (std::size_t end = pos + 4; pos < end;) {
    const int digit = hex_digit_value(text[pos++]);
    if (digit < 0) return {JsonError::kInvalidEscape, pos};
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  out = value;
  return {JsonError::kNone, pos};
}

// The escape "\u" + hex at text[pos] (just after the 'u'), with its low surrogate when it
// is a high one. Surrogates must pair up: the text becomes UTF-8.
JsonLex lex_unicode_escape(std::string_view text, std::size_t pos, std::string& out) {
  unsigned high = 0;
  JsonLex lex = lex_hex4(text, pos, high);
  if (lex.error != JsonError::kNone) return lex;
  pos = lex.at;
  if (high >= 0xDC00 && high <= 0xDFFF) return {JsonError::kLoneLeadingSurrogate, pos};
  if (high < 0xD800 || high > 0xDBFF) {
    append_utf8(out, high);
    return {JsonError::kNone, pos};
  }
  for (char want : {'\\', 'u'}) {
    if (pos == text.size()) return {JsonError::kEofWhileParsingString, pos};
    if (text[pos++] != want) return {JsonError::kUnexpectedEndOfHexEscape, pos};
  }
  unsigned low = 0;
  lex = lex_hex4(text, pos, low);
  if (lex.error != JsonError::kNone) return lex;
  if (low < 0xDC00 || low > 0xDFFF) return {JsonError::kLoneLeadingSurrogate, lex.at};
  append_utf8(out, 0x10000 + (((high - 0xD800) << 10) | (low - 0xDC00)));
  return lex;
}

// The escape whose letter is at text[pos] (just after the backslash).
JsonLex lex_escape(std::string_view text, std::size_t pos, std::string& out) {
  if (pos == text.size()) return {JsonError::kEofWhileParsingString, pos};
  const char letter = text[pos++];
  char decoded;
  switch (letter) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      return lex_unicode_escape(text, pos, out);
    default:
      return {JsonError::kInvalidEscape, pos};
  }
  out.push_back(decoded);
  return {JsonError::kNone, pos};
}

}  // namespace

JsonLex lex_json_string(std::string_view text, std::size_t pos, std::string& scratch,
                        std::string_view& out) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* run = base + pos;
  bool escaped = false;
  unsigned char seen = 0;  // or of the raw bytes: non-ASCII ones need checking
  for (;;) {
    const char* p = find_json_special(run, end, seen);
    if (p == end) return {JsonError::kEofWhileParsingString, text.size()};
    const auto at = static_cast<std::size_t>(p - base) + 1;
    if (*p == '"') {
      if (escaped) {
        scratch.append(run, p);
        out = scratch;
      } else {
        out = std::string_view(run, static_cast<std::size_t>(p - run));
      }
      // Escapes only add well-formed UTF-8, so only raw non-ASCII bytes can be wrong.
      if (seen >= 0x80 && !is_well_formed_utf8(out)) {
        return {JsonError::kInvalidUnicodeCodePoint, at};
      }
      return {JsonError::kNone, at};
    }
    if (*p != '\\') return {JsonError::kControlCharacter, at};
    if (!escaped) {
      escaped = true;
      scratch.clear();
    }
    scratch.append(run, p);
    const JsonLex escape = lex_escape(text, at, scratch);
    if (escape.error != JsonError::kNone) return escape;
    run = base + escape.at;
  }
}

namespace json_internal {

namespace {

// Four hex digits at `p`, or -1.
int hex4_value(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(p[i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// The byte each one-letter escape stands for, by its letter; 0 for other letters.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> escapes{};
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  escapes['/'] = '/';
  escapes['b'] = '\b';
  escapes['f'] = '\f';
  escapes['n'] = '\n';
  escapes['r'] = '\r';
  escapes['t'] = '\t';
  return escapes;
}();

// The escape at `p` (a backslash) decoded to `d`, with room for 3 bytes; returns the end
// of the escape and moves `d` past what it wrote, or returns nullptr when the quick path
// does not take it. A table rather than a switch: the letters of a text vary too much for
// a jump to be predicted.
const char* decode_escape(const char* p, const char* end, char*& d) {
  if (end - p < 2) return nullptr;
  if (const char decoded = kShortEscapes[static_cast<unsigned char>(p[1])]; decoded != 0) {
    *d++ = decoded;
    return p + 2;
  }
  if (p[1] != 'u' || end - p < 6) return nullptr;
  const int code = hex4_value(p + 2);
  if (code < 0 || (code >= 0xD800 && code <= 0xDFFF)) return nullptr;
  const auto c = static_cast<unsigned>(code);
  if (c < 0x80) {
    *d++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *d++ = static_cast<char>(0xC0 | c >> 6);
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *d++ = static_cast<char>(0xE0 | c >> 12);
    *d++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *d++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p + 6;
}

}  // namespace

// Copies sixteen bytes at a time while the same load is checked for the bytes that end a
// run, so a string is read once. Escapes only shorten the text, so the storage needs room
// for what is left of a run of sixteen and one escape at a time.
const char* decode_json_string_quickly(const char* first, const char* end, std::string& scratch,
                                       std::size_t& decoded, unsigned char& seen) {
  constexpr std::size_t kStep = 16;
  constexpr std::size_t kMaxDecoded = 3;
  const char* p = first;
  std::size_t used = 0;
  for (;;) {
    if (scratch.size() - used < kStep + kMaxDecoded) {
      scratch.resize(std::max(2 * scratch.size(), used + 4 * kStep));
    }
    char* d = scratch.data() + used;
    const char* special = nullptr;
#if defined(__SSE2__)
    if (end - p >= static_cast<std::ptrdiff_t>(kStep)) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
      const unsigned special_bits = json_special_bits(bytes);
      const int plain = special_bits != 0 ? std::countr_zero(special_bits) : 16;
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if ((high & ((1u << plain) - 1)) != 0) seen |= 0x80;
      used += static_cast<std::size_t>(plain);
      p += plain;
      if (special_bits == 0) continue;
      special = p;
    }
#endif
    if (special == nullptr) {
      // Fewer than sixteen bytes left: byte by byte, with room for all of them.
      const char* const stop = p + std::min<std::ptrdiff_t>(end - p, kStep);
      while (p != stop && !is_json_special(static_cast<unsigned char>(*p))) {
        seen |= static_cast<unsigned char>(*p);
        *d++ = *p++;
        ++used;
      }
      if (p == stop) {
        if (p == end) return nullptr;
        continue;
      }
      special = p;
    }
    if (*special == '"') {
      decoded = used;
      return special;
    }
    if (*special != '\\') return nullptr;
    char* out = scratch.data() + used;
    p = decode_escape(special, end, out);
    if (p == nullptr) return nullptr;
    used = static_cast<std::size_t>(out - scratch.data());
  }
}

}  // namespace json_internal
}  // namespace kestrovin
