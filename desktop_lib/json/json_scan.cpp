#include "json/json_scan.h"

namespace kestrovin::json_internal {
namespace {

// Length of the well-formed UTF-8 sequence at p (a byte >= 0x80), or 0 when it is not one:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= need) return 0;
  for (std::size_t i = 1; i <= need; ++i) {
    if (p[i] < lo || p[i] > hi) return 0;
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8_run(const char* first, const char* last) {
  auto p = reinterpret_cast<const unsigned char*>(first);
  const auto end = reinterpret_cast<const unsigned char*>(last);
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace kestrovin::json_internal
