#include "json/json_canonical.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/cpu_features.h"
#include "json/json_cursor.h"
#include "json/json_key_orders.h"
#include "json/json_member_order.h"
#include "json/json_scan.h"

#if defined(KV_X86_VECTORS)
#include <immintrin.h>

#include "base/utf8_blocks.h"
#endif

namespace kestrovin::json_internal {
namespace {

#if defined(KV_X86_VECTORS)
// Every function of the walk is built for AVX2 (the caller asks the processor first):
// strings are passed over thirty-two bytes at a time, and the same loads check their UTF-8.
#define KV_WALK gnu::target("avx2")

// Bit i set when byte i of `bytes` is '"', '\\' or below 0x20.
[[gnu::always_inline, KV_WALK]] inline std::uint32_t special_bits(__m256i bytes) {
  const __m256i quote = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'));
  const __m256i control =
      _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(0x1F)), _mm256_set1_epi8(0x1F));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, backslash), control)));
}

// One walk over the text: nothing is copied or decoded, and the first byte that the writer
// would not have written ends it. Each step takes the cursor and gives it back past what it
// read, or nullptr. Arrays and objects recurse; strings, numbers and literals are read
// inline in their loops. Bytes outside strings are each matched against ASCII, so checking
// the UTF-8 of the strings checks the whole text. Objects whose keys are out of order are
// noted, with their members and the order to write them in, when `ordering` allows (else
// they end the walk too); the members of the open objects are marked as the walk goes.
class CanonicalCheck {
 public:
  // The text ends with a NUL (std::string's terminator), which no rule accepts: every look
  // at the byte at the cursor is in bounds.
  CanonicalCheck(const std::string& text, bool ordering)
      : base_(text.data()), end_(text.data() + text.size()), ordering_(ordering) {}

  // The end of the value at `p`, or nullptr.
  [[KV_WALK]] const char* run(const char* p) { return value(p, 0); }

  // The objects to write in another order, each after those inside it.
  MemberOrders& orders() { return orders_; }

 private:
  [[gnu::always_inline, KV_WALK]] const char* value(const char* p, int depth);
  [[KV_WALK]] const char* object(const char* p, int depth);
  [[KV_WALK]] const char* array(const char* p, int depth);
  [[gnu::always_inline, KV_WALK]] const char* string(const char* p);
  [[KV_WALK]] const char* string_with_escapes(const char* q);
  [[gnu::always_inline, KV_WALK]] const char* number(const char* p);
  [[gnu::always_inline, KV_WALK]] const char* literal(const char* p, const char* word,
                                                      std::size_t size);
  [[gnu::always_inline, KV_WALK]] const char* special_from(const char* p);
  [[KV_WALK]] const char* special_checked(const char* p);
  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }
  bool order_members(const char* open, const char* end, std::size_t first_mark,
                     std::size_t first_nested);

  const char* base_;
  const char* end_;
  bool ordering_;
  std::vector<MemberMark> marks_;  // of the members of the open objects, innermost last
  MemberOrders orders_;
  KeyOrders shapes_;
};

inline const char* CanonicalCheck::value(const char* p, int depth) {
  switch (*p) {
    case '"':
      return string(p);
    case '{':
      return object(p, depth);
    case '[':
      return array(p, depth);
    case 't':
      return literal(p, "true", 4);
    case 'f':
      return literal(p, "false", 5);
    case 'n':
      return literal(p, "null", 4);
    default:
      return number(p);
  }
}

const char* CanonicalCheck::array(const char* p, int depth) {
  if (depth >= kMaxJsonDepth) return nullptr;
  ++p;
  if (*p == ']') return p + 1;
  for (;;) {
    p = value(p, depth + 1);
    if (p == nullptr) return nullptr;
    const char c = *p++;
    if (c == ',') continue;
    return c == ']' ? p : nullptr;
  }
}

// Keys must come without escapes (the order goes by decoded keys, which the scanner
// decodes) and each once; out of order, the object is noted to be written in key order.
const char* CanonicalCheck::object(const char* p, int depth) {
  if (depth >= kMaxJsonDepth) return nullptr;
  const char* const open = p;
  ++p;
  if (*p == '}') return p + 1;
  if (*p != '"') return nullptr;
  const char* q = special_from(p + 1);
  if (q == nullptr || *q != '"') return nullptr;
  const std::size_t first_mark = marks_.size();
  const std::size_t first_nested = orders_.objects.size();
  std::string_view previous(p + 1, static_cast<std::size_t>(q - p - 1));
  marks_.push_back({offset(p), static_cast<std::uint32_t>(previous.size())});
  bool sorted = true;
  p = q + 1;
  for (;;) {
    if (*p != ':') return nullptr;
    p = value(p + 1, depth + 1);
    if (p == nullptr) return nullptr;
    const char c = *p++;
    if (c != ',') {
      if (c != '}') return nullptr;
      break;
    }
    if (*p != '"') return nullptr;
    q = special_from(p + 1);
    if (q == nullptr || *q != '"') return nullptr;
    const std::string_view name(p + 1, static_cast<std::size_t>(q - p - 1));
    if (!key_before(previous, name)) [[unlikely]] {
      if (!ordering_) return nullptr;
      sorted = false;
    }
    marks_.push_back({offset(p), static_cast<std::uint32_t>(name.size())});
    previous = name;
    p = q + 1;
  }
  if (!sorted && !order_members(open, p, first_mark, first_nested)) return nullptr;
  marks_.resize(first_mark);
  return p;
}

// Notes the object [open, end) whose members are marks_[first_mark...] to be written in key
// order; false when two of its keys are the same (the scanner knows which one stays).
bool CanonicalCheck::order_members(const char* open, const char* end, std::size_t first_mark,
                                   std::size_t first_nested) {
  const std::span<const MemberMark> members = std::span(marks_).subspan(first_mark);
  const auto key = [&](std::size_t i) { return key_of(base_, members[i]); };
  const KeyOrders::Sorted sorted = shapes_.sort(members.size(), key, KeyLife::kLasting);
  if (sorted.repeated) return false;
  const std::span<const std::uint32_t> order = sorted.order;
  orders_.objects.push_back(
      {offset(open), offset(end), static_cast<std::uint32_t>(orders_.members.size()),
       static_cast<std::uint32_t>(members.size()), static_cast<std::uint32_t>(first_nested)});
  orders_.members.insert(orders_.members.end(), members.begin(), members.end());
  orders_.order.insert(orders_.order.end(), order.begin(), order.end());
  return true;
}

inline const char* CanonicalCheck::string(const char* p) {
  const char* q = special_from(p + 1);
  if (q == nullptr) return nullptr;
  if (*q != '"') [[unlikely]] {
    return string_with_escapes(q);
  }
  return q + 1;
}

const char* CanonicalCheck::string_with_escapes(const char* q) {
  while (*q == '\\' && canonical_escape(q, end_)) {
    q = special_from(q);
    if (q == nullptr) return nullptr;
    if (*q == '"') return q + 1;
  }
  return nullptr;
}

inline const char* CanonicalCheck::number(const char* p) { return canonical_number_end(p); }

inline const char* CanonicalCheck::literal(const char* p, const char* word, std::size_t size) {
  if (static_cast<std::size_t>(end_ - p) < size || std::memcmp(p, word, size) != 0) return nullptr;
  return p + size;
}

// The first '"', '\\' or byte below 0x20 from `p` on, or `end_` (where the NUL is); nullptr
// when a byte before it is not well-formed UTF-8. The stretch starts after a quote or an
// escape, both ASCII. Most strings end within the first thirty-two bytes, in ASCII.
inline const char* CanonicalCheck::special_from(const char* p) {
  if (end_ - p >= 32) [[likely]] {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t special = special_bits(bytes);
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    // The bits below the first special one: the string's bytes in this block.
    if (special != 0 && (high & ((special & -special) - 1)) == 0) {
      return p + std::countr_zero(special);
    }
  }
  return special_checked(p);
}

// The same for a stretch with other bytes than ASCII, or longer than a block, or near the
// end of the text: block after block, each one's UTF-8 checked; the last bytes of the text
// are filled up with zeros (a zero is below 0x20). A block may run on past the stretch
// into bytes the walk has not reached: they are the text's own, and a sequence cut off by
// the block's end is not held against them.
const char* CanonicalCheck::special_checked(const char* p) {
  utf8_blocks::Avx2Check utf8;
  utf8.reset();
  for (;;) {
    __m256i bytes;
    if (end_ - p >= 32) {
      bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else {
      alignas(32) char last[32] = {};
      std::memcpy(last, p, static_cast<std::size_t>(end_ - p));
      bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    }
    utf8.add(bytes);
    if (const std::uint32_t special = special_bits(bytes); special != 0) {
      return utf8.ok() ? p + std::countr_zero(special) : nullptr;
    }
    p += 32;
  }
}
#endif

}  // namespace

std::optional<QuickCompact> quick_compact(const std::string& text, std::size_t limit) {
#if defined(KV_X86_VECTORS)
  if (!cpu_has_avx2()) return std::nullopt;
  const char* const text_end = text.data() + text.size();
  const char* begin = past_json_white_space(text.data());
  // A text whose value is over the limit is only measured: nothing need be noted for it.
  const bool ordering = static_cast<std::size_t>(text_end - begin) <= limit;
  CanonicalCheck check(text, ordering);
  const char* end = check.run(begin);
  if (end == nullptr || past_json_white_space(end) != text_end) return std::nullopt;
  QuickCompact quick{static_cast<std::size_t>(begin - text.data()),
                     static_cast<std::size_t>(end - text.data()), false, false, std::string()};
  const MemberOrders& orders = check.orders();
  if (orders.objects.empty()) return quick;
  quick.reordered = true;
  const std::size_t size = quick.end - quick.begin;
  if (size > limit) return quick;
  quick.kept = true;
  // Not zero-filled: the writer writes every byte. (The size is given back as it is: when
  // it grows the string, this library passes the new capacity.)
  quick.text.resize_and_overwrite(size + kOrderedRoom, [&](char* out, std::size_t) {
    write_in_key_order(text, static_cast<std::uint32_t>(quick.begin),
                       static_cast<std::uint32_t>(quick.end), orders, out);
    return size;
  });
  return quick;
#else
  // Without the walk the scanner decides alone.
  static_cast<void>(text);
  static_cast<void>(limit);
  return std::nullopt;
#endif
}

bool canonical_fixed(const char* begin, const char* digits, const char* fraction, const char* end) {
  if (end[-1] == '0') return false;
  std::size_t significant;
  std::size_t exponent;  // of the first significant digit, in magnitude
  if (*digits != '0') {
    significant = static_cast<std::size_t>(end - digits - 1);  // less the point
    exponent = static_cast<std::size_t>(fraction - digits - 2);
  } else {
    const char* first = fraction;
    while (*first == '0') ++first;
    significant = static_cast<std::size_t>(end - first);
    exponent = static_cast<std::size_t>(first - fraction + 1);
  }
  if (significant > 15) return false;
  // "-d.ddde-XX": sign, digits, point, 'e', exponent sign, at least two exponent digits.
  const std::size_t exponent_digits = exponent < 100 ? 2 : exponent < 1000 ? 3 : 4;
  const std::size_t exponent_form = static_cast<std::size_t>(digits - begin) + significant +
                                    (significant > 1 ? 1 : 0) + 2 + exponent_digits;
  return static_cast<std::size_t>(end - begin) <= exponent_form;
}

bool canonical_escape(const char*& q, const char* end) {
  switch (q[1]) {
    case '"':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      q += 2;
      return true;
    case 'u': {
      if (end - q < 6 || q[2] != '0' || q[3] != '0' || (q[4] != '0' && q[4] != '1')) return false;
      const char d = q[5];
      const int low = is_ascii_digit(d) ? d - '0' : (d >= 'a' && d <= 'f') ? d - 'a' + 10 : -1;
      if (low < 0) return false;
      const int byte = (q[4] - '0') * 16 + low;
      if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
        return false;
      }
      q += 6;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kestrovin::json_internal
