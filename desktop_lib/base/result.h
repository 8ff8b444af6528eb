#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kestrovin {

// A value, or the English error text meant for the extension.
template <class T>
using Result = std::expected<T, std::string>;

// Builds the failure side of a Result: `return fail("unknown action: " + action);`.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Passes a failure up: `KV_TRY(write_message(out, response));` returns the failure of the
// expected-like `expression` from the calling function (whose value type may differ) and
// otherwise goes on, dropping the value.
#define KV_TRY(expression)                                                          \
  do {                                                                              \
    auto kv_try_result_ = (expression);                                             \
    if (!kv_try_result_) return std::unexpected(std::move(kv_try_result_).error()); \
  } while (false)

}  // namespace kestrovin
