#include "base/upper_case.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"
#include "base/upper_case_table.h"
#include "base/utf8.h"

namespace kestrovin {
namespace {

using upper_case_table::kRunCount;
using upper_case_table::kRuns;
using upper_case_table::kSpecialCount;
using upper_case_table::kSpecials;
using upper_case_table::UpperRun;
using upper_case_table::UpperSpecial;

const UpperSpecial* find_special(char32_t cp) {
  const UpperSpecial* end = kSpecials + kSpecialCount;
  const UpperSpecial* it = std::lower_bound(
      kSpecials, end, cp, [](const UpperSpecial& s, char32_t c) { return s.code_point < c; });
  return it != end && it->code_point == cp ? it : nullptr;
}

// The one-to-one upper case of `cp`, or `cp` itself when it has none.
char32_t upper_single(char32_t cp) {
  const UpperRun* end = kRuns + kRunCount;
  // The last run starting at or before `cp`: runs never overlap.
  const UpperRun* it =
      std::upper_bound(kRuns, end, cp, [](char32_t c, const UpperRun& r) { return c < r.start; });
  if (it == kRuns) return cp;
  const UpperRun& run = *(it - 1);
  const std::uint32_t offset = cp - run.start;
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

void append_upper(std::string& out, char32_t cp) {
  if (const UpperSpecial* special = find_special(cp)) {
    for (char32_t c : special->upper) {
      if (c != 0) append_utf8(out, c);
    }
    return;
  }
  append_utf8(out, upper_single(cp));
}

}  // namespace

std::string to_upper_full(std::string_view text) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // the common case: ASCII methods
      out.push_back(ascii_upper(text[i]));
      ++i;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    append_upper(out, sequence.code_point);
    i += sequence.length;
  }
  return out;
}

}  // namespace kestrovin
