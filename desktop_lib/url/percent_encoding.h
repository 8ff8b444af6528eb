#pragma once

#include <string>
#include <string_view>

namespace kestrovin {

// The byte sets that URL components percent-encode. Each set holds the C0 controls, every
// byte above 0x7E, and the listed ASCII characters:
//   Fragment:     space " < > `
//   Query:        space " # < >
//   SpecialQuery: Query and '
//   Path:         Query and ? ^ ` { }
//   Userinfo:     Path and / : ; = @ [ \ ] |
enum class PercentEncodeSet { kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// True when `byte` is in `set`.
bool in_percent_encode_set(char byte, PercentEncodeSet set);

// Appends `byte` to `out`, as "%XY" (upper-case hex) when it is in `set`. Text is taken as
// UTF-8 bytes, so a non-ASCII character becomes one "%XY" per byte of its encoding.
void append_percent_encoded(std::string& out, char byte, PercentEncodeSet set);

// `bytes` with each "%" followed by two hex digits replaced by the byte they name; any
// other "%" stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace kestrovin
