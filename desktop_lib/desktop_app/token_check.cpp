#include "desktop_app/token_check.h"

#include <string>

#include "base/config_paths.h"
#include "bridge/bridge_config.h"

namespace kestrovin {

Result<void> check_bearer_token(std::optional<std::string_view> authorization, const Env& env) {
  if (!authorization) return fail("the request has no Authorization header");
  std::string_view given = trim_header_value(*authorization);
  if (!given.starts_with(kBearerPrefix)) {
    return fail("the Authorization header holds no bearer token");
  }
  given.remove_prefix(kBearerPrefix.size());
  // Read at every check: a token the host or the application has just replaced counts at
  // once, and a file that holds none lets nobody in.
  const ConfigPaths paths(env);
  const std::optional<std::string> stored = stored_token(paths);
  if (!stored)
    return fail("no token is stored in " + ConfigPaths::token_file_in(paths.token_dir()));
  if (!equal_in_constant_time(given, *stored))
    return fail("the bearer token is not the stored one");
  return {};
}

bool equal_in_constant_time(std::string_view given, std::string_view secret) {
  unsigned char differ = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differ |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(secret[i]));
    // Keeps the compiler from ending the loop at the first difference.
    __asm__ volatile("" : "+r"(differ));
  }
  return differ == 0;
}

std::string_view trim_header_value(std::string_view value) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace kestrovin
