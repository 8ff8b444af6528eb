#pragma once

#include <expected>
#include <string>

namespace kestrovin {

// A value, or the English error text meant for the extension.
template <class T>
using Result = std::expected<T, std::string>;

// Builds the failure side of a Result: `return fail("unknown action: " + action);`.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace kestrovin
