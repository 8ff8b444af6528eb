#include "json/json_cursor.h"

#include <algorithm>

#include "json/json_number_lexer.h"
#include "json/json_scan.h"
#include "json/json_string_lexer.h"

namespace kestrovin {

// These texts are a contract: the extension and the manifest reader's users compare them
// byte for byte, and json_reader_test.cpp pins every one with its position.
std::string_view json_error_message(JsonError error) {
  switch (error) {
    case JsonError::kNone:
      return "no error";
    case JsonError::kEofWhileParsingList:
      return "EOF while parsing a list";
    case JsonError::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case JsonError::kEofWhileParsingString:
      return "EOF while parsing a string";
    case JsonError::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case JsonError::kExpectedColon:
      return "expected `:`";
    case JsonError::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case JsonError::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case JsonError::kExpectedIdent:
      return "expected ident";
    case JsonError::kExpectedValue:
      return "expected value";
    case JsonError::kInvalidEscape:
      return "invalid escape";
    case JsonError::kInvalidNumber:
      return "invalid number";
    case JsonError::kNumberOutOfRange:
      return "number out of range";
    case JsonError::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case JsonError::kControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonError::kKeyMustBeAString:
      return "key must be a string";
    case JsonError::kLoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case JsonError::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case JsonError::kTrailingComma:
      return "trailing comma";
    case JsonError::kTrailingCharacters:
      return "trailing characters";
    case JsonError::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "unknown error";
}

std::string json_fault_text(std::string_view message, std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, std::min(at, text.size()));
  const auto lines = std::count(before.begin(), before.end(), '\n');
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t column =
      last_feed == std::string_view::npos ? before.size() : before.size() - last_feed - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(lines + 1);
  out += " column ";
  out += std::to_string(column);
  return out;
}

JsonCursor::~JsonCursor() {
  if (arena_ != nullptr) arena_->release_creator();
}

json_internal::JsonArena* JsonCursor::make_arena() {
  // A document takes about two to three times the bytes of its text.
  arena_ = json_internal::JsonArena::create(3 * text_.size());
  return arena_;
}

int JsonCursor::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!json_internal::is_json_white_space(c)) return static_cast<unsigned char>(c);
    ++pos_;
  }
  return kEnd;
}

bool JsonCursor::fail_at(JsonError error, std::size_t at) {
  failed_ = true;
  message_ = json_error_message(error);
  error_at_ = at;
  return false;
}

bool JsonCursor::fail_next(JsonError error) {
  return fail_next(std::string(json_error_message(error)));
}

bool JsonCursor::fail_next(std::string message) {
  failed_ = true;
  message_ = std::move(message);
  error_at_ = std::min(pos_ + 1, text_.size());
  return false;
}

bool JsonCursor::fail_here(std::string message) {
  failed_ = true;
  message_ = std::move(message);
  error_at_ = pos_;
  return false;
}

bool JsonCursor::expect_end() {
  return skip_white_space() == kEnd || fail_next(JsonError::kTrailingCharacters);
}

bool JsonCursor::parse_scalar(JsonValue& out) {
  switch (peek()) {
    case kEnd:
      return fail_next(JsonError::kEofWhileParsingValue);
    case '"': {
      std::string_view bytes;
      if (!parse_string_view(bytes)) return false;
      out = JsonValue(bytes, arena());
      return true;
    }
    case 'n':
      return parse_literal("null", JsonValue(), out);
    case 't':
      return parse_literal("true", JsonValue(true), out);
    case 'f':
      return parse_literal("false", JsonValue(false), out);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return parse_number(out);
    default:
      return fail_next(JsonError::kExpectedValue);
  }
}

bool JsonCursor::parse_string(std::string& out) {
  std::string_view bytes;
  if (!parse_string_view(bytes)) return false;
  out.assign(bytes);
  return true;
}

bool JsonCursor::parse_string_view(std::string_view& out) {
  const JsonLex lex = lex_json_string(text_, pos_ + 1, scratch_, out);
  if (lex.error != JsonError::kNone) return fail_at(lex.error, lex.at);
  pos_ = lex.at;
  return true;
}

bool JsonCursor::parse_number(JsonValue& out) {
  const JsonLex lex = lex_json_number(text_, pos_, out);
  if (lex.error != JsonError::kNone) return fail_at(lex.error, lex.at);
  pos_ = lex.at;
  return true;
}

// A misspelling fails at its first wrong byte; the text ending inside the word is an
// unexpected end of a value.
bool JsonCursor::parse_literal(std::string_view word, JsonValue value, JsonValue& out) {
  if (text_.compare(pos_, word.size(), word) != 0) {
    for (char want : word) {
      if (pos_ == text_.size()) return fail_at(JsonError::kEofWhileParsingValue, pos_);
      if (text_[pos_++] != want) return fail_at(JsonError::kExpectedIdent, pos_);
    }
  }
  pos_ += word.size();
  out = std::move(value);
  return true;
}

// The reader of the list takes no more elements: only its end may follow.
bool JsonCursor::end_array_after_last() {
  const int c = skip_white_space();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == kEnd) return fail_next(JsonError::kEofWhileParsingList);
  if (c == ',') {
    ++pos_;
    if (skip_white_space() == ']') return fail_next(JsonError::kTrailingComma);
  }
  return fail_next(JsonError::kTrailingCharacters);
}

}  // namespace kestrovin
