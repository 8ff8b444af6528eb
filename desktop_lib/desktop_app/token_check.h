#pragma once

#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/result.h"

namespace kestrovin {

// The scheme and the space before the token in the Authorization header the host sends.
inline constexpr std::string_view kBearerPrefix = "Bearer ";

// Success when `authorization`, the value of a request's Authorization header (nullopt when
// absent; white space at its ends ignored), is `kBearerPrefix` and the token `bridge-token`
// holds at this moment, compared in constant time. Nothing is created or changed. Failure:
// "the request has no Authorization header", "the Authorization header holds no bearer
// token", "no token is stored in {file}", "the bearer token is not the stored one"; never
// the token itself.
[[nodiscard]] Result<void> check_bearer_token(std::optional<std::string_view> authorization,
                                              const Env& env);

// True when `given` and `secret` are the same bytes. The time taken depends on the length
// of `secret` and of `given`, never on where they differ.
bool equal_in_constant_time(std::string_view given, std::string_view secret);

// `value` without the spaces and tabs HTTP allows around a header's value.
std::string_view trim_header_value(std::string_view value);

}  // namespace kestrovin
