#include "bridge/bridge_config.h"

#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace kestrovin {
namespace {

// A decimal port: an optional single "+", then at least one ASCII digit, leading zeros
// allowed, nothing trimmed, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string config_dir(const ConfigPaths& paths) {
  // A directory that cannot be made shows up later as a token that cannot be stored.
  (void)paths.create_token_dir();
  return paths.token_dir();
}

std::uint16_t bridge_listen_port(const Env& env) {
  if (text_variable(env, "KESTROVIN_E2E") != "1") return kBridgePort;
  std::optional<std::string> value = text_variable(env, "KESTROVIN_E2E_BRIDGE_PORT");
  if (!value) return kE2eBridgePort;
  return parse_port(*value).value_or(kE2eBridgePort);
}

}  // namespace kestrovin
