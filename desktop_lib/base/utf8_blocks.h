#pragma once

// UTF-8 checked a block of bytes at a time, without a branch per sequence: a text that
// mixes ASCII with other letters would otherwise mispredict a branch at nearly every
// letter. Each byte is checked against the byte before it by three 16-entry tables, indexed
// by the high and low half of the byte before and the high half of the byte (a byte
// shuffle as a table lookup); the bits they share name the faults of that pair. Used by
// `is_well_formed_utf8` (sixteen bytes at a time with SSSE3) and by callers built for AVX2
// that check the bytes they load anyway (thirty-two at a time).

#if defined(__x86_64__)
#include <immintrin.h>

namespace kestrovin::utf8_blocks {

inline constexpr char kTooShort = 1 << 0;      // a lead byte not followed by a continuation
inline constexpr char kTooLong = 1 << 1;       // ASCII followed by a continuation
inline constexpr char kOverlong3 = 1 << 2;     // E0 followed by 80-9F
inline constexpr char kTooLarge = 1 << 3;      // F4 followed by 90-BF, or F5-FF followed by 90-BF
inline constexpr char kSurrogate = 1 << 4;     // ED followed by A0-BF
inline constexpr char kOverlong2 = 1 << 5;     // C0 or C1 followed by a continuation
inline constexpr char kTooLarge1000 = 1 << 6;  // F5-FF followed by 80-8F
inline constexpr char kOverlong4 = 1 << 6;     // F0 followed by 80-8F
inline constexpr char kTwoConts = static_cast<char>(1 << 7);      // a continuation after one
inline constexpr char kCarry = kTooShort | kTooLong | kTwoConts;  // whatever the low half
// A continuation after a continuation is right only as the third or fourth byte of a
// sequence, which the lead two or three bytes back tells; those two cancel out.

// The faults of a pair by the high half of the byte before, by its low half, and by the
// high half of the byte.
alignas(16) inline constexpr char kByHighBefore[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) inline constexpr char kByLowBefore[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
alignas(16) inline constexpr char kByHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// Thirty-two bytes at a time, for code built for AVX2. `reset` forgets every fault; blocks
// are then given in the order of the text and without gaps, each stretch of them begun by
// `start` (the byte before a stretch is ASCII).
class Avx2Check {
 public:
  [[gnu::always_inline, gnu::target("avx2")]] void reset() {
    faults_ = _mm256_setzero_si256();
    start();
  }
  [[gnu::always_inline, gnu::target("avx2")]] void start() {
    before_ = _mm256_setzero_si256();
    pending_ = _mm256_setzero_si256();
  }

  [[gnu::always_inline, gnu::target("avx2")]] void add(__m256i bytes) {
    if (_mm256_movemask_epi8(bytes) == 0) {
      // All ASCII: right unless the block before ended inside a sequence.
      faults_ = _mm256_or_si256(faults_, pending_);
      pending_ = _mm256_setzero_si256();
    } else {
      faults_ = _mm256_or_si256(faults_, pair_faults(bytes));
      // Leads in the last three bytes whose sequences go on past the block.
      pending_ = _mm256_subs_epu8(
          bytes,
          _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                           static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)));
    }
    before_ = bytes;
  }

  // Whether every block so far was well-formed (a sequence cut off by the end of the last
  // block aside: the caller's next byte tells).
  [[gnu::always_inline, gnu::target("avx2")]] bool ok() const {
    return _mm256_testz_si256(faults_, faults_) != 0;
  }

 private:
  // `bytes` shifted by N bytes towards the end, the last N bytes of `before_` coming in.
  template <int N>
  [[gnu::always_inline, gnu::target("avx2")]] __m256i shifted(__m256i bytes) const {
    return _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before_, bytes, 0x21), 16 - N);
  }

  // A 16-entry table in both halves.
  [[gnu::always_inline, gnu::target("avx2")]] static __m256i table(const char* entries) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
  }

  [[gnu::always_inline, gnu::target("avx2")]] __m256i pair_faults(__m256i bytes) const {
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    const __m256i prev1 = shifted<1>(bytes);
    const __m256i faults = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(table(kByHighBefore),
                                _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibbles)),
            _mm256_shuffle_epi8(table(kByLowBefore), _mm256_and_si256(prev1, low_nibbles))),
        _mm256_shuffle_epi8(table(kByHigh),
                            _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibbles)));
    // Third bytes (a lead of E0 or more two back) and fourth bytes (F0 or more three back).
    const __m256i third = _mm256_subs_epu8(shifted<2>(bytes), _mm256_set1_epi8(0x60));
    const __m256i fourth = _mm256_subs_epu8(shifted<3>(bytes), _mm256_set1_epi8(0x70));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(faults, must_continue);
  }

  __m256i before_;
  __m256i pending_;
  __m256i faults_;
};

}  // namespace kestrovin::utf8_blocks
#endif
