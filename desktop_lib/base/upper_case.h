#pragma once

#include <string>
#include <string_view>

namespace kestrovin {

// `text` upper-cased with the full Unicode mapping, which may lengthen it ("ß" becomes
// "SS"); no language-specific rules. Ill-formed UTF-8 is first replaced by U+FFFD.
std::string to_upper_full(std::string_view text);

}  // namespace kestrovin
