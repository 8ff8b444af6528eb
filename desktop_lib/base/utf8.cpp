#include "base/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/cpu_features.h"

#if defined(KV_X86_VECTORS)
#include <immintrin.h>

#include "base/utf8_blocks.h"
#endif

namespace kestrovin {

Utf8Sequence decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {0, i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return {0, i, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, need + 1, true};
}

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes from `p` up to the first one that is not ASCII, or `end`.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (high != 0) return p + std::countr_zero(static_cast<unsigned>(high));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & 0x8080808080808080u) != 0) break;
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

// The length of the well-formed sequence of two to four bytes at `p` (its lead byte is
// not ASCII), or 0. The second byte's range depends on the lead: that rules out overlong
// forms, surrogates and code points above U+10FFFF.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned lead = p[0];
  const auto left = end - p;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3) return 0;
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && is_continuation(p[2]) ? 3 : 0;
  }
  if (lead < 0xF5) {
    if (left < 4) return 0;
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

bool is_well_formed_utf8_bytewise(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    p = skip_ascii(p, end);
    if (p == end) return true;
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
}

#if defined(KV_X86_VECTORS)
// Sixteen bytes at a time with SSSE3 (base/utf8_blocks.h tells how).
[[gnu::target("ssse3")]] __m128i pair_faults(__m128i bytes, __m128i before) {
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const auto table = [](const char* t) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  };
  const __m128i by_high_before = table(utf8_blocks::kByHighBefore);
  const __m128i by_low_before = table(utf8_blocks::kByLowBefore);
  const __m128i by_high = table(utf8_blocks::kByHigh);
  const __m128i prev1 = _mm_alignr_epi8(bytes, before, 15);
  const __m128i faults = _mm_and_si128(
      _mm_and_si128(
          _mm_shuffle_epi8(by_high_before, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibbles)),
          _mm_shuffle_epi8(by_low_before, _mm_and_si128(prev1, low_nibbles))),
      _mm_shuffle_epi8(by_high, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles)));
  // Third bytes (a lead of E0 or more two back) and fourth bytes (F0 or more three back).
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(bytes, before, 14), _mm_set1_epi8(0x60));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(bytes, before, 13), _mm_set1_epi8(0x70));
  const __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(faults, must_continue);
}

// The text is checked as whole blocks of sixteen, the last one filled up with zeros: a
// sequence cut off by the end then meets a zero, which is ASCII.
[[gnu::target("ssse3")]] bool is_well_formed_utf8_ssse3(const unsigned char* p,
                                                        const unsigned char* end) {
  __m128i before = _mm_setzero_si128();
  __m128i faults = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    faults = _mm_or_si128(faults, pair_faults(bytes, before));
    before = bytes;
    p += 16;
  }
  unsigned char last[16] = {};
  std::memcpy(last, p, static_cast<std::size_t>(end - p));
  faults = _mm_or_si128(
      faults, pair_faults(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)), before));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) == 0xFFFF;
}

// The same thirty-two bytes at a time. The last block, filled up with zeros, is always
// checked: a sequence cut off by the end then meets a zero.
[[gnu::target("avx2")]] bool is_well_formed_utf8_avx2(const unsigned char* p,
                                                      const unsigned char* end) {
  utf8_blocks::Avx2Check check;
  check.reset();
  while (end - p >= 32) {
    check.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    p += 32;
  }
  unsigned char last[32] = {};
  std::memcpy(last, p, static_cast<std::size_t>(end - p));
  check.add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
  return check.ok();
}
#endif

}  // namespace

bool is_well_formed_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  // Mostly ASCII is passed over quicker than checked.
  p = skip_ascii(p, end);
  if (p == end) return true;
#if defined(KV_X86_VECTORS)
  // Every x86-64 processor of the last fifteen years has SSSE3.
  if (cpu_has_avx2()) return is_well_formed_utf8_avx2(p, end);
  if (cpu_has_ssse3()) return is_well_formed_utf8_ssse3(p, end);
#endif
  return is_well_formed_utf8_bytewise(p, end);
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
    return;
  }
  const std::size_t length = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
  constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  char bytes[4];
  for (std::size_t i = length - 1; i > 0; --i, code_point >>= 6) {
    bytes[i] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  bytes[0] = static_cast<char>(kLead[length] | code_point);
  out.append(bytes, length);
}

}  // namespace kestrovin
