#pragma once

// The JSON reader's scanning primitives, for the readers of fixed records (the host
// manifest) that must report faults exactly as the reader does. Internal to the libraries:
// the public entry point is `parse_json`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_arena.h"
#include "json/json_stack.h"
#include "json/json_value.h"

namespace kestrovin {

// The faults of a JSON text. Their messages (`json_error_message`) are a contract: the
// extension and the users of the manifest reader see them byte for byte, and
// json_reader_test.cpp pins each one with its position.
enum class JsonError : std::uint8_t {
  kNone,
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedIdent,
  kExpectedValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacter,
  kKeyMustBeAString,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kRecursionLimitExceeded,
};

// The reader's message for `error`, e.g. "expected `:`". Pinned by tests: see `JsonError`.
std::string_view json_error_message(JsonError error);

// Outcome of lexing one token: `error` is kNone on success, and `at` is then the offset
// just past the token; on failure `at` is the fault's offset for `json_fault_text`.
struct JsonLex {
  JsonError error;
  std::size_t at;
};

// "{message} at line {} column {}" for a fault at `at`: the line is 1 plus the line feeds
// in text[0, at), the column the bytes of that line within text[0, at).
std::string json_fault_text(std::string_view message, std::string_view text, std::size_t at);

// Arrays and objects nest at most this deep, the outermost counting as the first.
inline constexpr int kMaxJsonDepth = 127;

// A position in a JSON text plus the first fault met. Every operation that can fail
// returns false after recording the fault; the caller then stops and reports
// `error_text()`. The text must outlive the cursor.
class JsonCursor {
 public:
  static constexpr int kEnd = -1;
  // No limit on the elements of an array.
  static constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);

  explicit JsonCursor(std::string_view text) : text_(text) {}
  ~JsonCursor();
  JsonCursor(const JsonCursor&) = delete;
  JsonCursor& operator=(const JsonCursor&) = delete;

  std::size_t offset() const { return pos_; }
  // The byte at the cursor, or kEnd.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
  // Skips space, tab, line feed and carriage return; returns `peek()`.
  int skip_white_space();

  // Parses one value after optional white space. `depth` is the number of arrays and
  // objects already open around it. REQUIRES: `out` is not an element of a value this
  // cursor is still reading.
  [[nodiscard]] bool parse_value(JsonValue& out, int depth);
  // REQUIRES: `peek()` is '"'. Parses the string and leaves the cursor after it.
  [[nodiscard]] bool parse_string(std::string& out);
  // As `parse_string`; `out` is valid until the next string is parsed.
  [[nodiscard]] bool parse_string_view(std::string_view& out);
  // Fails with "trailing characters" unless only white space is left.
  [[nodiscard]] bool expect_end();

  // Walks the array at the cursor (REQUIRES: `peek()` is '[') and leaves the cursor after
  // its ']'. Calls `on_element()` at the first byte of each element; it reads the element
  // and returns false after recording a fault of its own. The walk owns the brackets, the
  // commas and their faults. `depth` is the number of arrays and objects open around this
  // one (past kMaxJsonDepth in all: "recursion limit exceeded"). After `max_elements`
  // elements the array must end: a further element is "trailing characters".
  template <class OnElement>
  [[nodiscard]] bool walk_array(int depth, OnElement&& on_element,
                                std::size_t max_elements = kAnyLength);
  // Walks the object at the cursor (REQUIRES: `peek()` is '{') as `walk_array` does.
  // For each member, `on_key(key)` is called with the cursor past the key and the white
  // space after it, which it leaves there (`key` is valid until the next string is read);
  // then, past the ':', `on_value()` reads the value. Either returns false after
  // recording a fault.
  template <class OnKey, class OnValue>
  [[nodiscard]] bool walk_object(int depth, OnKey&& on_key, OnValue&& on_value);

  // Record a fault and return false. `fail_next` places it at the byte at the cursor
  // (the end of the text when there is none), `fail_here` just before that byte.
  bool fail_next(JsonError error);
  bool fail_next(std::string message);
  bool fail_here(std::string message);
  bool fail_at(JsonError error, std::size_t at);

  bool failed() const { return failed_; }
  // "{message} at line {} column {}". REQUIRES: failed().
  std::string error_text() const { return json_fault_text(message_, text_, error_at_); }

 private:
  bool parse_scalar(JsonValue& out);
  // The container grammar's decisions, for the walks.
  bool enter_container(int depth);
  bool check_key(int c);
  bool pass_colon(int c);
  int to_next_item(int close, JsonError eof_error, JsonError comma_error);
  bool end_array_after_last();
  bool parse_literal(std::string_view word, JsonValue value, JsonValue& out);
  bool parse_number(JsonValue& out);

  // The reader of values (json_value_reader.cpp). Each takes the position of the first
  // byte of what it reads and returns the position just past it, or nullptr after
  // recording a fault. `out` must own no block: the readers write it as bytes. Arrays
  // and objects have loops of their own rather than the walks: a callback per item costs
  // the reader measurable speed.
  const char* read_value(const char* p, JsonValue& out, int depth);
  const char* read_scalar(const char* p, JsonValue& out);
  const char* read_scalar_slowly(const char* p, JsonValue& out);
  const char* read_array(const char* p, JsonValue& out, int depth);
  const char* read_object(const char* p, JsonValue& out, int depth);
  const char* read_string(const char* p, JsonValue& out);
  const char* read_long_string(const char* p, JsonValue& out);
  const char* read_escaped_string(const char* p, JsonValue& out);
  const char* read_number(const char* p, JsonValue& out);
  const char* read_number_slowly(const char* p, JsonValue& out);
  JsonValue finish_array(std::size_t mark);
  JsonValue finish_object(std::size_t mark, bool sorted);
  static std::size_t sort_members(JsonMember* members, std::size_t count);
  void set_string(std::string_view bytes, JsonValue& out);
  const char* text_end() const { return text_.data() + text_.size(); }
  const char* skip_white_space(const char* p) const;
  const char* skip_white_space_to(const char* p, char expected) const;
  // `fail_next` for the byte at `p`.
  std::nullptr_t fail_next_at(const char* p, JsonError error);
  // Runs one of the cursor's own steps from `p`; its end, or nullptr when it failed.
  template <class Step>
  const char* step_from(const char* p, Step&& step);

  // The arena of the values read, made at the first block they need.
  json_internal::JsonArena* arena() { return arena_ != nullptr ? arena_ : make_arena(); }
  json_internal::JsonArena* make_arena();

  std::string_view text_;
  std::size_t pos_ = 0;
  // Elements and members of the open containers; a container takes its own off the top
  // when it closes, so each array or object is allocated once at its final size. They
  // hold nothing: a failed read leaves them to go with the arena.
  json_internal::JsonStack<JsonValue, 32> values_;
  json_internal::JsonStack<JsonMember, 16> members_;
  // The decoded bytes of the last string that had escapes.
  std::string scratch_;
  json_internal::JsonArena* arena_ = nullptr;
  bool failed_ = false;
  std::string message_;
  std::size_t error_at_ = 0;
};

// Steps past the '[' or '{' at the cursor unless `depth` arrays and objects open around
// it already reach the limit.
inline bool JsonCursor::enter_container(int depth) {
  if (depth >= kMaxJsonDepth) return fail_next(JsonError::kRecursionLimitExceeded);
  ++pos_;
  return true;
}

// `c`, the byte that starts a member, must open its key.
inline bool JsonCursor::check_key(int c) {
  return c == '"' ||
         fail_next(c == kEnd ? JsonError::kEofWhileParsingObject : JsonError::kKeyMustBeAString);
}

// `c`, the byte after a key and its white space, must be the ':', which is passed.
inline bool JsonCursor::pass_colon(int c) {
  if (c != ':') {
    return fail_next(c == kEnd ? JsonError::kEofWhileParsingObject : JsonError::kExpectedColon);
  }
  ++pos_;
  return true;
}

// Past the item just read: the byte at the cursor, which is `close` or, past the ',' and
// the white space after it, the first byte of the next item; kEnd after a fault.
inline int JsonCursor::to_next_item(int close, JsonError eof_error, JsonError comma_error) {
  int c = skip_white_space();
  if (c == close) return c;
  if (c != ',') {
    fail_next(c == kEnd ? eof_error : comma_error);
    return kEnd;
  }
  ++pos_;
  c = skip_white_space();
  if (c == close) {
    fail_next(JsonError::kTrailingComma);
    return kEnd;
  }
  if (c == kEnd) fail_next(JsonError::kEofWhileParsingValue);
  return c;
}

template <class OnElement>
bool JsonCursor::walk_array(int depth, OnElement&& on_element, std::size_t max_elements) {
  if (!enter_container(depth)) return false;
  int c = skip_white_space();
  if (c == kEnd) return fail_next(JsonError::kEofWhileParsingList);
  for (std::size_t count = 1; c != ']'; ++count) {
    if (!on_element()) return false;
    if (count == max_elements) return end_array_after_last();
    c = to_next_item(']', JsonError::kEofWhileParsingList, JsonError::kExpectedListCommaOrEnd);
    if (c == kEnd) return false;
  }
  ++pos_;
  return true;
}

template <class OnKey, class OnValue>
bool JsonCursor::walk_object(int depth, OnKey&& on_key, OnValue&& on_value) {
  if (!enter_container(depth)) return false;
  for (int c = skip_white_space(); c != '}';) {
    std::string_view key;
    if (!check_key(c) || !parse_string_view(key)) return false;
    c = skip_white_space();
    if (!on_key(key) || !pass_colon(c) || !on_value()) return false;
    c = to_next_item('}', JsonError::kEofWhileParsingObject, JsonError::kExpectedObjectCommaOrEnd);
    if (c == kEnd) return false;
  }
  ++pos_;
  return true;
}

}  // namespace kestrovin
