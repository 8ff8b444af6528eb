#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kestrovin::bench {

// Joins texts and integers into one string (this compiler has no <format>).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  auto append = [&out](const auto& part) {
    if constexpr (std::integral<std::decay_t<decltype(part)>>) {
      out += std::to_string(part);
    } else {
      out += std::string_view(part);
    }
  };
  (append(parts), ...);
  return out;
}

}  // namespace kestrovin::bench
