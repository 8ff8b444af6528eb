#include "json/json_cursor.h"

#include <algorithm>
#include <iterator>

#include "json/json_number_lexer.h"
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
  if (arena_ != nullptr) arena_->release();
}

json_internal::JsonArena* JsonCursor::arena() {
  // A document takes about two to three times the bytes of its text.
  if (arena_ == nullptr) arena_ = json_internal::JsonArena::create(3 * text_.size());
  return arena_;
}

int JsonCursor::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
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

bool JsonCursor::parse_value(JsonValue& out, int depth) {
  switch (skip_white_space()) {
    case '[':
      return parse_array(out, depth);
    case '{':
      return parse_object(out, depth);
    default:
      return parse_scalar(out);
  }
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

// Values are parsed straight into their slot on a stack, except arrays and objects:
// those push onto the stacks themselves, which may move the slot.
bool JsonCursor::parse_element(int depth) {
  const int c = skip_white_space();
  if (c != '[' && c != '{') return parse_scalar(values_.emplace_back());
  JsonValue container;
  if (!parse_value(container, depth)) return false;
  values_.push_back(std::move(container));
  return true;
}

// REQUIRES: `peek()` is '"'.
bool JsonCursor::parse_member(int depth) {
  const std::size_t slot = members_.size();
  std::string_view key;
  if (!parse_string_view(key)) return false;
  members_.emplace_back().key = JsonString(key, arena());
  if (!pass_colon(skip_white_space())) return false;
  const int first = skip_white_space();
  if (first != '[' && first != '{') return parse_scalar(members_.back().value);
  JsonValue container;
  if (!parse_value(container, depth)) return false;
  members_[slot].value = std::move(container);
  return true;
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

bool JsonCursor::parse_array(JsonValue& out, int depth) {
  if (!enter_container(depth)) return false;
  int c = skip_white_space();
  if (c == kEnd) return fail_next(JsonError::kEofWhileParsingList);
  if (c == ']') {
    ++pos_;
    out = JsonValue::take_array({});
    return true;
  }
  const std::size_t mark = values_.size();
  do {
    if (!parse_element(depth + 1)) return false;
    c = to_next_item(']', JsonError::kEofWhileParsingList, JsonError::kExpectedListCommaOrEnd);
    if (c == kEnd) return false;
  } while (c != ']');
  ++pos_;
  out = JsonValue::take_array(std::span(values_).subspan(mark), arena());
  values_.resize(mark);
  return true;
}

bool JsonCursor::parse_object(JsonValue& out, int depth) {
  if (!enter_container(depth)) return false;
  const std::size_t mark = members_.size();
  for (int c = skip_white_space(); c != '}';) {
    if (!check_key(c) || !parse_member(depth + 1)) return false;
    c = to_next_item('}', JsonError::kEofWhileParsingObject, JsonError::kExpectedObjectCommaOrEnd);
    if (c == kEnd) return false;
  }
  ++pos_;
  return finish_object(mark, out);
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

namespace {

// Byte order of keys. Keys of one object usually differ in their first byte already.
bool key_less(const JsonMember& a, const JsonMember& b) {
  const std::string_view x = a.key;
  const std::string_view y = b.key;
  if (!x.empty() && !y.empty() && x[0] != y[0]) {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
  }
  return x < y;
}

}  // namespace

// Moves the members above `mark` into `out`, sorted by key with the last of equal keys
// kept. Texts usually list their keys sorted and once, which one pass confirms.
bool JsonCursor::finish_object(std::size_t mark, JsonValue& out) {
  const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
  auto last = members_.end();
  const auto out_of_order = [](const JsonMember& a, const JsonMember& b) {
    return !key_less(a, b);
  };
  if (std::adjacent_find(first, last, out_of_order) != last) {
    std::stable_sort(first, last, key_less);
    auto kept = first;
    for (auto it = first; it != last; ++it) {
      if (std::next(it) != last && std::next(it)->key == it->key) continue;
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    last = kept;
  }
  out = JsonValue::take_object(std::span(first, last), arena());
  members_.resize(mark);
  return true;
}

}  // namespace kestrovin
