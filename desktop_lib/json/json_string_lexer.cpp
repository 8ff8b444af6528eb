#include "json/json_string_lexer.h"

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

}  // namespace kestrovin
