// The cursor's reader of values: the path every request and bridge answer takes, written
// for speed. It walks the text with a pointer, builds values in place on its stacks, and
// hands anything unusual (escapes, rare number forms, every fault) to the cursor's own
// steps, which decide it exactly as they always have.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json_cursor.h"
#include "json/json_key_orders.h"
#include "json/json_number_lexer.h"
#include "json/json_scan.h"
#include "json/json_string_lexer.h"

namespace kestrovin {
namespace {

using json_internal::key_before;

// An array at the bottom of the reader's stack with at least this many elements takes
// the stack's storage as its block instead of a copy in the arena.
constexpr std::size_t kOwnBlockElements = 4096;

}  // namespace

// The quick paths of the reader are inlined into its loops (always_inline); what they do
// not finish goes to functions of its own (noinline), which keeps the loops small.

bool JsonCursor::parse_value(JsonValue& out, int depth) {
  JsonValue value;
  const char* const end = read_value(text_.data() + pos_, value, depth);
  if (end == nullptr) return false;
  pos_ = static_cast<std::size_t>(end - text_.data());
  // The value leaves the reader: its one hold stands for its whole tree.
  if (value.has_block()) arena_->claim();
  out = std::move(value);
  return true;
}

[[gnu::always_inline]] inline const char* JsonCursor::skip_white_space(const char* p) const {
  const char* const end = text_end();
  while (p != end && json_internal::is_json_white_space(*p)) ++p;
  return p;
}

// `skip_white_space` where a compact text has `expected`: then one comparison, which the
// caller's own check of the byte repeats and the compiler merges.
[[gnu::always_inline]] inline const char* JsonCursor::skip_white_space_to(const char* p,
                                                                          char expected) const {
  return p != text_end() && *p == expected ? p : skip_white_space(p);
}

[[gnu::noinline]] std::nullptr_t JsonCursor::fail_next_at(const char* p, JsonError error) {
  pos_ = static_cast<std::size_t>(p - text_.data());
  fail_next(error);
  return nullptr;
}

template <class Step>
const char* JsonCursor::step_from(const char* p, Step&& step) {
  pos_ = static_cast<std::size_t>(p - text_.data());
  return step() ? text_.data() + pos_ : nullptr;
}

const char* JsonCursor::read_value(const char* p, JsonValue& out, int depth) {
  p = skip_white_space(p);
  if (p != text_end()) {
    if (*p == '[') return read_array(p, out, depth);
    if (*p == '{') return read_object(p, out, depth);
  }
  return read_scalar(p, out);
}

[[gnu::always_inline]] inline const char* JsonCursor::read_scalar(const char* p, JsonValue& out) {
  const auto left = text_end() - p;
  if (left > 0) {
    const char c = *p;
    if (c == '"') return read_string(p, out);
    if (c == '-' || is_ascii_digit(c)) return read_number(p, out);
    if (c == 'n' && left >= 4 && std::memcmp(p, "null", 4) == 0) {
      out = JsonValue();
      return p + 4;
    }
    if (c == 't' && left >= 4 && std::memcmp(p, "true", 4) == 0) {
      out = JsonValue(true);
      return p + 4;
    }
    if (c == 'f' && left >= 5 && std::memcmp(p, "false", 5) == 0) {
      out = JsonValue(false);
      return p + 5;
    }
  }
  return read_scalar_slowly(p, out);
}

[[gnu::noinline]] const char* JsonCursor::read_scalar_slowly(const char* p, JsonValue& out) {
  return step_from(p, [&] { return parse_scalar(out); });
}

[[gnu::always_inline]] inline const char* JsonCursor::read_number(const char* p, JsonValue& out) {
  if (const char* end = json_internal::lex_json_number_quickly(p, text_end(), out)) return end;
  return read_number_slowly(p, out);
}

[[gnu::noinline]] const char* JsonCursor::read_number_slowly(const char* p, JsonValue& out) {
  return step_from(p, [&] { return parse_number(out); });
}

// Strings are copied straight from the text unless they have escapes. Most are short and
// plain: those are found and stored in one load of sixteen bytes.
[[gnu::always_inline]] inline const char* JsonCursor::read_string(const char* p, JsonValue& out) {
  const char* const first = p + 1;
  const char* const end = text_end();
#if defined(__SSE2__)
  if (end - first >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const unsigned special = json_internal::json_special_bits(bytes);
    const int size = std::countr_zero(special);
    if (size <= static_cast<int>(JsonValue::kShortString) && first[size] == '"' &&
        (static_cast<unsigned>(_mm_movemask_epi8(bytes)) & ((1u << size) - 1)) == 0) {
      // The kind, the size, then the bytes of the string and zeros.
      const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      const __m128i kept = _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(size + 2)));
      const __m128i head =
          _mm_cvtsi32_si128(static_cast<int>(JsonValue::Kind::kString) | size << 8);
      const __m128i value = _mm_or_si128(_mm_and_si128(_mm_slli_si128(bytes, 2), kept), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.bytes_), value);
      return first + size + 1;
    }
  }
#endif
  return read_long_string(p, out);
}

[[gnu::noinline]] const char* JsonCursor::read_long_string(const char* p, JsonValue& out) {
  const char* const first = p + 1;
  const char* const end = text_end();
  unsigned char seen = 0;
  const char* last = json_internal::find_json_special(first, end, seen);
  std::string_view bytes;
  if (last != end && *last == '"') {
    bytes = std::string_view(first, static_cast<std::size_t>(last - first));
  } else {
    std::size_t decoded = 0;
    if (last != end && *last == '\\') {
      last = json_internal::decode_json_string_quickly(first, end, scratch_, decoded, seen);
    }
    if (last == nullptr || last == end || *last != '"') return read_escaped_string(p, out);
    bytes = std::string_view(scratch_.data(), decoded);
  }
  // Invalid UTF-8 is reported at the closing quote, as the string lexer does.
  if (seen >= 0x80 && !is_well_formed_utf8(bytes)) {
    fail_at(JsonError::kInvalidUnicodeCodePoint, static_cast<std::size_t>(last + 1 - text_.data()));
    return nullptr;
  }
  set_string(bytes, out);
  return last + 1;
}

void JsonCursor::set_string(std::string_view bytes, JsonValue& out) {
  if (bytes.size() <= JsonValue::kShortString) {
    out = JsonValue(bytes, nullptr);
    return;
  }
  json_internal::JsonArena* const arena = this->arena();
  void* block = arena->allocate(sizeof(json_internal::JsonBlockHeader) + bytes.size());
  auto* head = new (block) json_internal::JsonBlockHeader{bytes.size(), arena};
  std::memcpy(head + 1, bytes.data(), bytes.size());
  out.set_block(JsonValue::Kind::kString, block, JsonValue::kLongString);
}

// Strings with rare escapes, and every fault inside a string, go through the string lexer.
[[gnu::noinline]] const char* JsonCursor::read_escaped_string(const char* p, JsonValue& out) {
  return step_from(p, [&] {
    std::string_view bytes;
    if (!parse_string_view(bytes)) return false;
    set_string(bytes, out);
    return true;
  });
}

const char* JsonCursor::read_array(const char* p, JsonValue& out, int depth) {
  if (depth >= kMaxJsonDepth) return fail_next_at(p, JsonError::kRecursionLimitExceeded);
  const char* const end = text_end();
  p = skip_white_space(p + 1);
  if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingList);
  const std::size_t mark = values_.size();
  if (*p != ']') {
    for (;;) {
      if (*p == '[' || *p == '{') {
        JsonValue element;
        p = *p == '[' ? read_array(p, element, depth + 1) : read_object(p, element, depth + 1);
        if (p == nullptr) return nullptr;
        values_.push() = std::move(element);
      } else {
        p = read_scalar(p, values_.push());
        if (p == nullptr) return nullptr;
      }
      p = skip_white_space_to(p, ',');
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingList);
      if (*p == ']') break;
      if (*p != ',') return fail_next_at(p, JsonError::kExpectedListCommaOrEnd);
      p = skip_white_space(p + 1);
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingValue);
      if (*p == ']') return fail_next_at(p, JsonError::kTrailingComma);
    }
  }
  out = finish_array(mark);
  return p + 1;
}

const char* JsonCursor::read_object(const char* p, JsonValue& out, int depth) {
  if (depth >= kMaxJsonDepth) return fail_next_at(p, JsonError::kRecursionLimitExceeded);
  const char* const end = text_end();
  p = skip_white_space(p + 1);
  const std::size_t mark = members_.size();
  bool sorted = true;
  if (p == end || *p != '}') {
    for (;;) {
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingObject);
      if (*p != '"') return fail_next_at(p, JsonError::kKeyMustBeAString);
      const std::size_t slot = members_.size();
      JsonMember& member = members_.push();
      p = read_string(p, member.key.v_);
      if (p == nullptr) return nullptr;
      if (slot != mark && sorted) sorted = key_before(members_[slot - 1].key, member.key);
      p = skip_white_space_to(p, ':');
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingObject);
      if (*p != ':') return fail_next_at(p, JsonError::kExpectedColon);
      p = skip_white_space(p + 1);
      if (p != end && (*p == '[' || *p == '{')) {
        JsonValue value;
        p = *p == '[' ? read_array(p, value, depth + 1) : read_object(p, value, depth + 1);
        if (p == nullptr) return nullptr;
        members_[slot].value = std::move(value);
      } else {
        p = read_scalar(p, member.value);
        if (p == nullptr) return nullptr;
      }
      p = skip_white_space_to(p, ',');
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingObject);
      if (*p == '}') break;
      if (*p != ',') return fail_next_at(p, JsonError::kExpectedObjectCommaOrEnd);
      p = skip_white_space_to(p + 1, '"');
      if (p == end) return fail_next_at(p, JsonError::kEofWhileParsingValue);
      if (*p == '}') return fail_next_at(p, JsonError::kTrailingComma);
    }
  }
  out = finish_object(mark, sorted);
  return p + 1;
}

// The elements above `mark` as one array. A large array that is all the stack holds takes
// the stack's storage, which becomes a chunk of the arena, so a long list of numbers is
// never held twice.
JsonValue JsonCursor::finish_array(std::size_t mark) {
  const std::size_t count = values_.size() - mark;
  if (mark == 0 && count >= kOwnBlockElements && values_.has_storage()) {
    json_internal::JsonArena* const arena = this->arena();
    void* block = arena->adopt_chunk(values_.take_storage());
    new (block) json_internal::JsonBlockHeader{count, arena};
    return JsonValue::sealed_array_of_block(block);
  }
  JsonValue array = JsonValue::sealed_array(values_.data() + mark, count, arena());
  values_.drop(mark);
  return array;
}

// The members above `mark` as one object, sorted by key with the last of equal keys kept.
// Texts usually list their keys sorted and once, which the reader saw as it went.
JsonValue JsonCursor::finish_object(std::size_t mark, bool sorted) {
  JsonMember* const first = members_.data() + mark;
  std::size_t count = members_.size() - mark;
  if (!sorted) count = sort_members(first, count);
  JsonValue object = JsonValue::sealed_object(first, count, arena());
  members_.drop(mark);
  return object;
}

// Sorts the reader's members by key, keeping the last of equal keys, and returns how many
// are kept. They move as bytes: those dropped hold nothing.
std::size_t JsonCursor::sort_members(JsonMember* members, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [members](std::size_t a, std::size_t b) {
    return key_before(members[a].key, members[b].key);
  });
  std::vector<unsigned char> kept(count * sizeof(JsonMember));
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && members[order[i + 1]].key == members[order[i]].key) continue;
    std::memcpy(kept.data() + kept_count++ * sizeof(JsonMember),
                static_cast<const void*>(members + order[i]), sizeof(JsonMember));
  }
  std::memcpy(static_cast<void*>(members), kept.data(), kept_count * sizeof(JsonMember));
  return kept_count;
}

}  // namespace kestrovin
