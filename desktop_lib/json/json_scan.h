#pragma once

// Byte scanning shared by the JSON reader and writer: both must find the bytes a JSON
// string cannot carry as they are, and both spend most of their time in plain runs.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrovin::json_internal {

// True for the four bytes JSON allows around its tokens: space, tab, line feed and carriage
// return. Bytes above the space, nearly all that is asked about, take one comparison.
[[gnu::always_inline]] inline bool is_json_white_space(char c) {
  constexpr std::uint64_t kWhiteSpace = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                        (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kWhiteSpace >> byte) & 1) != 0;
}

// The first byte from `p` on that is no JSON white space. REQUIRES: a byte that is none
// follows (a std::string's terminating NUL will do).
inline const char* past_json_white_space(const char* p) {
  while (is_json_white_space(*p)) ++p;
  return p;
}

inline bool is_json_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// A word with the high bit of every byte set that is '"', '\\' or below 0x20. Borrows can
// only flag bytes above a byte that is really flagged, so the lowest flag is exact.
inline std::uint64_t json_special_mask(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t control = (word - kOnes * 0x20) & ~word;
  return (zero_quote | zero_backslash | control) & kHigh;
}

#if defined(__SSE2__)
// Bit i set when byte i of `bytes` is '"', '\\' or below 0x20.
inline unsigned json_special_bits(__m128i bytes) {
  const __m128i special =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The first byte in [p, end) that is '"', '\\' or below 0x20, or `end` when there is none.
// The bytes passed over are or-ed into `seen`, so that a caller can tell from
// `seen & 0x80` whether they were all ASCII.
inline const char* find_json_special(const char* p, const char* end, unsigned char& seen) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: x86-64 always has SSE2.
  int high = 0;
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned special_mask = json_special_bits(bytes);
    const int high_mask = _mm_movemask_epi8(bytes);
    if (special_mask != 0) {
      const int skipped = std::countr_zero(special_mask);
      high |= high_mask & ((1 << skipped) - 1);
      if (high != 0) seen |= 0x80;
      return p + skipped;
    }
    high |= high_mask;
    p += 16;
  }
  if (high != 0) seen |= 0x80;
#else
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t seen_words = 0;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (const std::uint64_t mask = json_special_mask(word); mask != 0) {
        const int skipped = std::countr_zero(mask) >> 3;
        // Only the bytes before the special one count.
        seen_words |= word & ((std::uint64_t{1} << (skipped * 8)) - 1);
        if ((seen_words & 0x8080808080808080u) != 0) seen |= 0x80;
        return p + skipped;
      }
      seen_words |= word;
      p += 8;
    }
    if ((seen_words & 0x8080808080808080u) != 0) seen |= 0x80;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (is_json_special(c)) break;
    seen |= c;
  }
  return p;
}

inline const char* find_json_special(const char* p, const char* end) {
  unsigned char seen = 0;
  return find_json_special(p, end, seen);
}

}  // namespace kestrovin::json_internal
