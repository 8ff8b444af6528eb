#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrovin {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` without the Unicode White_Space characters at both ends (U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// REQUIRES: `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// `bytes` decoded as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` as printable text on one line, for a terminal: every byte of a control character
// (C0, DEL, C1), of a line or paragraph separator, of a bidirectional formatting character,
// and every byte that is not part of well-formed UTF-8 is written as \xNN (two upper-case
// hex digits); everything else, printable non-ASCII letters included, stays as it is.
std::string printable_line(std::string_view text);

// The parts of `text` between `separator`s: one more than there are separators, empty
// parts kept ("a..b" on '.' gives "a", "", "b"; "" gives one empty part).
std::vector<std::string_view> split(std::string_view text, char separator);

// `base` and one relative component with a single "/" between them; no separator when
// `base` is empty or already ends in "/". Nothing is normalised.
std::string join_path(std::string_view base, std::string_view component);

}  // namespace kestrovin
